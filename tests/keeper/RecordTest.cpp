// The keeper's record as the next keeper reads it: what was last written of
// each notification, nothing of another bus's, and nothing a kill or
// anyone else could have left there.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keeper/Record.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A record is read back only under the bus address its first line names, so each test that expects
// entries opens and writes under this one.
constexpr const char* bus = "unix:path=/run/user/1000/bus";

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X's in place, so the pattern has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/cv-record-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        path_ = directory_ + "/keeper.held";
    }
    void TearDown() override
    {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    // A file that can't be opened reads as an empty string, not as an error.
    std::string text() const
    {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Each call replaces the whole file. The temporary stream is closed by the end of the
    // statement, so a read that follows sees all of it.
    void write(const std::string& text) const { std::ofstream(path_, std::ios::trunc) << text; }

    std::string directory_;
    std::string path_;
};

// The expiry a day ahead keeps entries from running out during a test. The sender is the one the
// tests pass to gone(), which names an entry by sender and id.
keeper::HeldNotification entry(std::uint32_t id, const char* identifier, bool unconfirmed = false)
{
    keeper::HeldNotification held{":1.42", id, identifier, "", "", Clock::now() + 24h, false, "cnVudGltZS1pZGVudGlmaWVyLTAx"};
    if (unconfirmed) held.unconfirmedUntil = Clock::now() + 3s;
    return held;
}

TEST_F(RecordFile, TheNextKeeperReadsWhatWasLastWrittenOfEach)
{
    keeper::Table table(10);
    keeper::Record record(path_, bus);
    record.rewrite(table);
    const auto kept = entry(7, "AAAAAAAAAAAAAAAAAAAAAA");
    const auto confirmedLater = entry(8, "BBBBBBBBBBBBBBBBBBBBBA", true);
    record.held(kept, table);
    record.held(confirmedLater, table);
    record.held(entry(9, "CCCCCCCCCCCCCCCCCCCCCA", true), table);
    record.gone({":1.42", 9}, table);
    // Only the confirmation deadline differs from the entry written before, so id 8 now has two
    // lines and the later must win without adding a second entry.
    auto confirmed = confirmedLater;
    confirmed.unconfirmedUntil.reset();
    record.held(confirmed, table);

    // Read through a second object while the first still exists, so what was written must already
    // be in the file.
    const auto read = keeper::Record(path_, bus).read();
    ASSERT_EQ(read.size(), 2u);
    // Oldest first, as the table held them: a confirmation moves nothing.
    EXPECT_EQ(read[0].serverID, 7u);
    EXPECT_EQ(read[0].requestIdentifier, kept.requestIdentifier);
    EXPECT_EQ(read[0].thread, kept.thread);
    // Compared at the clock's full resolution: a record that rounded the time would fail here.
    EXPECT_EQ(read[0].expires, kept.expires);
    EXPECT_FALSE(read[0].unconfirmedUntil);
    EXPECT_EQ(read[1].serverID, 8u);
    EXPECT_FALSE(read[1].unconfirmedUntil);
    // This user's alone.
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(RecordFile, ALineAKillCutShortAndAnythingMalformedIsPassedOver)
{
    const std::string busLine = std::string("[\"bus\",\"") + bus + "\"]\n";
    // This entry precedes each bad line. A reader that gave up on the whole file would return
    // none, and one that took the bad line would return two.
    const std::string good =
        R"(["held",":1.42",7,"AAAAAAAAAAAAAAAAAAAAAA","t","",1,null])"
        "\n";
    // Each row but the two that are not entries at all spoils one thing in a line like the good
    // one. 4294967296 is 2^32, one past the largest 32-bit id, and would narrow to 0. The padded
    // row is valid JSON after its 3000 spaces, so only its length can rule it out.
    const struct {
        const char* what;
        std::string lines;
    } bad[] = {
        {"not a unique name", R"(["held","org.example.Server",8,"AAAAAAAAAAAAAAAAAAAAAA","t","",1,null])"},
        {"id 0", R"(["held",":1.42",0,"AAAAAAAAAAAAAAAAAAAAAA","t","",1,null])"},
        {"id over 32 bits", R"(["held",":1.42",4294967296,"AAAAAAAAAAAAAAAAAAAAAA","t","",1,null])"},
        {"not an identifier", R"(["held",":1.42",8,"not one","t","",1,null])"},
        {"a terminal that is no bus name", R"(["held",":1.42",8,"AAAAAAAAAAAAAAAAAAAAAA","t","x y",1,null])"},
        {"a field missing", R"(["held",":1.42",8,"AAAAAAAAAAAAAAAAAAAAAA","t",""])"},
        {"not JSON", "held :1.42 8"},
        {"nested deep", std::string(1000, '[') + std::string(1000, ']')},
        {"over the line bound", std::string(3000, ' ') + R"(["held",":1.42",8,"AAAAAAAAAAAAAAAAAAAAAA","t","",1,null])"},
    };
    for (const auto& line : bad) {
        write(busLine + good + line.lines + "\n");
        const auto read = keeper::Record(path_, bus).read();
        ASSERT_EQ(read.size(), 1u) << line.what;
        EXPECT_EQ(read[0].serverID, 7u) << line.what;
    }
    // A last line without its end was being written when the keeper died.
    write(busLine + good + R"(["gone",":1.42",7)");
    // The cut line would take id 7 away if it were applied, leaving nothing to read.
    EXPECT_EQ(keeper::Record(path_, bus).read().size(), 1u);
    // Another bus's record (the same name by a hash collision) is not taken.
    write("[\"bus\",\"unix:path=/elsewhere\"]\n" + good);
    EXPECT_TRUE(keeper::Record(path_, bus).read().empty());
    // Without a bus line first, even a well-formed entry is not taken.
    write(good);
    EXPECT_TRUE(keeper::Record(path_, bus).read().empty());
}

TEST_F(RecordFile, OnlyARegularFileOfThisUserWithinItsBoundIsRead)
{
    // Valid contents, so that an empty result below comes from the kind or size of the file and
    // not from its text.
    const std::string contents = std::string("[\"bus\",\"") + bus + "\"]\n" +
                                 R"(["held",":1.42",7,"AAAAAAAAAAAAAAAAAAAAAA","t","",1,null])" "\n";
    // A FIFO would hold the keeper's start; a link could point anywhere.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_TRUE(keeper::Record(path_, bus).read().empty());
    ::unlink(path_.c_str());
    const std::string target = directory_ + "/elsewhere";
    std::ofstream(target) << contents;
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    EXPECT_TRUE(keeper::Record(path_, bus).read().empty());
    ::unlink(path_.c_str());
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    EXPECT_TRUE(keeper::Record(path_, bus).read().empty());
    ::rmdir(path_.c_str());
    write(contents);
    // Growing the file pads it with zero bytes to one past the bound, while the valid lines still
    // stand at its start.
    ASSERT_EQ(::truncate(path_.c_str(), keeper::Record::maximumBytes + 1), 0);
    EXPECT_TRUE(keeper::Record(path_, bus).read().empty());
    write(contents);
    // The same contents in a plain file of ordinary size do give the entry.
    EXPECT_EQ(keeper::Record(path_, bus).read().size(), 1u);
}

TEST_F(RecordFile, StaysWithinAFewTimesWhatIsHeld)
{
    keeper::Table table(10);
    keeper::Record record(path_, bus);
    record.rewrite(table);
    // Entry 1 is put in the table but never passed to held(), so it can reach the file only when
    // the record is written anew from the table.
    table.add(entry(1, "AAAAAAAAAAAAAAAAAAAAAA"));
    // Notifications come and go, one held at a time.
    for (std::uint32_t id = 2; id < 20000; ++id) {
        record.held(entry(id, "BBBBBBBBBBBBBBBBBBBBBA"), table);
        record.gone({":1.42", id}, table);
    }
    record.rewrite(table);
    EXPECT_LT(text().size(), 1024u);
    for (std::uint32_t id = 2; id < 20000; ++id) {
        record.held(entry(id, "BBBBBBBBBBBBBBBBBBBBBA"), table);
        record.gone({":1.42", id}, table);
    }
    // The loop reports 19,998 arrivals and as many departures. Kept one line each they would far
    // exceed this bound, so the record has to shrink itself along the way.
    EXPECT_LT(text().size(), 200u * 1024u);
    const auto read = keeper::Record(path_, bus).read();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].serverID, 1u);
    record.remove();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

} // namespace
