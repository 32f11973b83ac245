#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/brokers/BrokerRunner.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/BrokerMessages.hpp"
#include "system/EventLoop.hpp"

// The runner's spares with the broker stand-in, on a policy short enough to
// watch: one spare while it serves, more while commands wait, none once idle.
namespace host {

namespace {

using namespace std::chrono_literals;
using Clock = BrokerRunner::Clock;
namespace fs = std::filesystem;

// A test keeps its runner as a local variable, so that it is gone before the loop it works on and
// the directory its brokers write to.
class Spares : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run side by side from writing to one
        // record.
        directory_ = fs::temp_directory_path() / ("broker-runner-test-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again: a record left by an earlier run would be counted by
        // commands().
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        ::setenv("HOST_TEST_BROKER_RECORD", (directory_ / "record.jsonl").c_str(), 1);
        ::setenv("HOST_TEST_BROKER_SPARE_RECORD", (directory_ / "spares.jsonl").c_str(), 1);
        ::setenv("HOST_TEST_BROKER_REPLY", "delivered", 1);
        ::unsetenv("HOST_TEST_BROKER_DELAY_MS");
    }
    // The variables belong to the whole test process and would reach the tests after this one. The
    // delay is among them although only one test sets it.
    void TearDown() override
    {
        for (const char* name : {"HOST_TEST_BROKER_RECORD", "HOST_TEST_BROKER_SPARE_RECORD", "HOST_TEST_BROKER_REPLY",
                                 "HOST_TEST_BROKER_DELAY_MS"})
            ::unsetenv(name);
        fs::remove_all(directory_);
    }

    // The braces build the runner directly in the caller's variable, so it need not be movable.
    BrokerRunner runner(std::size_t running, BrokerRunner::Spares spares)
    {
        return {loop_, CORVALANE_HOST_TEST_BROKER, {protocol::hostConfirmsEntry()}, running, {400ms, 1000ms}, 200ms,
                spares};
    }

    // Runs the loop until `done` holds (checked every few milliseconds), or
    // for `bound` at most: a bound on a hang, not a time under test.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s)
    {
        const Clock::time_point deadline = Clock::now() + bound;
        sys::EventSource check;
        std::function<void()> look = [&] {
            // Running out of time ends the loop just as success does; the last line of the
            // function tells the two apart.
            if (done() || Clock::now() > deadline) return loop_.exit(0);
            // The timer is armed again after each look that found nothing, which leaves the loop
            // free for the runner in between.
            check.rearm(2ms);
        };
        check = loop_.addTimer(0us, [&] { look(); });
        loop_.run();
        // Asked once more after the loop, so a timeout comes back as false. A condition is
        // therefore evaluated at least twice and must bear that.
        return done();
    }

    // The commands the stand-ins received, as they recorded them.
    std::vector<nlohmann::json> commands() const
    {
        std::vector<nlohmann::json> entries;
        std::ifstream record(directory_ / "record.jsonl");
        // One JSON object to a line. While no broker has written yet, the file cannot be opened
        // and the list comes back empty.
        for (std::string line; std::getline(record, line);) entries.push_back(nlohmann::json::parse(line));
        return entries;
    }

    sys::EventLoop loop_{1ms};
    fs::path directory_;
};

// The commands differ only in their title: n0, n1 and so on.
Message present(int n)
{
    return protocol::encode(protocol::PresentCommand{"AAAAAAAAAAAAAAAAAAAAAA", "AbCdEfGhIjKlMnOpQrStUw",
                                                     "n" + std::to_string(n), "summary", "Agent AbCdEfGh"});
}

TEST_F(Spares, OneWaitsAfterACommandAndNoneOnceTheHostIsIdle)
{
    // Two spares are allowed, yet a single command leaves just one waiting.
    BrokerRunner brokers = runner(4, {2, 300ms, 100ms});
    EXPECT_EQ(brokers.processes(), 0u);
    int answered = 0;
    brokers.submit(present(0), Clock::now() + 5s, [&](const BrokerRunner::Ending& ending) {
        EXPECT_EQ(ending.outcome, protocol::Outcome::delivered);
        ++answered;
    });
    // processes() counts the spares too: one of each means that the broker that answered is gone
    // and only the spare is left.
    ASSERT_TRUE(runUntil([&] { return answered == 1 && brokers.spares() == 1 && brokers.processes() == 1; }));
    // Idle: the spare is ended and reaped.
    ASSERT_TRUE(runUntil([&] { return brokers.processes() == 0; }));
    EXPECT_EQ(brokers.spares(), 0u);
}

TEST_F(Spares, TheOneThatAnsweredIsReplacedAfterItsPauseAndACommandMeanwhileStillGoes)
{
    // The last number is the pause of 300 ms between an answer and the replacement.
    BrokerRunner brokers = runner(4, {1, 5s, 100ms, 300ms});
    int answered = 0;
    Clock::time_point answeredAt{};
    const auto done = [&](const BrokerRunner::Ending& ending) {
        EXPECT_EQ(ending.outcome, protocol::Outcome::delivered);
        ++answered;
        answeredAt = Clock::now();
    };
    brokers.submit(present(0), Clock::now() + 5s, done);
    ASSERT_TRUE(runUntil([&] { return answered == 1; }));
    EXPECT_EQ(brokers.spares(), 0u);
    // Timers never fire early: no replacement before the pause is over.
    ASSERT_TRUE(runUntil([&] { return brokers.spares() == 1; }));
    EXPECT_GE(Clock::now() - answeredAt, 300ms);

    brokers.submit(present(1), Clock::now() + 5s, done);
    ASSERT_TRUE(runUntil([&] { return answered == 2; }));
    // One that comes within the pause gets a broker of its own.
    ASSERT_EQ(brokers.spares(), 0u);
    brokers.submit(present(2), Clock::now() + 5s, done);
    ASSERT_TRUE(runUntil([&] { return answered == 3 && brokers.spares() == 1; }));
    // Three commands in the record for three answers: none was lost or handed over twice.
    EXPECT_EQ(commands().size(), 3u);
}

// If each answer started the 300 ms pause anew, answers some 50 ms apart would put the spare off
// for as long as they kept coming.
TEST_F(Spares, AnswersComingCloserThanThePauseDoNotPutTheReplacementOff)
{
    BrokerRunner brokers = runner(4, {1, 5s, 100ms, 300ms});
    int answered = 0;
    sys::EventSource next;
    std::function<void()> submit = [&] {
        brokers.submit(present(answered), Clock::now() + 5s, [&](const BrokerRunner::Ending& ending) {
            EXPECT_EQ(ending.outcome, protocol::Outcome::delivered);
            ++answered;
            // The next one a while after, well within the pause.
            next = loop_.addTimer(50ms, [&] { submit(); });
        });
    };
    submit();
    ASSERT_TRUE(runUntil([&] { return brokers.spares() == 1; }));
    // How many commands fit in before the spare appears depends on the machine, so only the least
    // is checked.
    EXPECT_GE(answered, 1);
    // Ends the chain of submits, whose timer refers to this test's locals.
    next.disable();
}

TEST_F(Spares, CommandsThatWaitTakeMoreAndTheyGoAfterTheBurst)
{
    ::setenv("HOST_TEST_BROKER_DELAY_MS", "150", 1);
    // Commands waiting take their spares at once, whatever the pause.
    BrokerRunner brokers = runner(1, {3, 5s, 200ms, 5s});
    int answered = 0;
    std::size_t mostSpares = 0;
    // One deadline for all four: served one after another at 150 ms each they need about 600 ms,
    // well within it.
    const Clock::time_point answerBy = Clock::now() + 5s;
    for (int n = 0; n < 4; ++n)
        brokers.submit(present(n), answerBy, [&](const BrokerRunner::Ending& ending) {
            EXPECT_EQ(ending.outcome, protocol::Outcome::delivered);
            ++answered;
        });
    ASSERT_TRUE(runUntil([&] {
        // The peak is sampled at each look, every few milliseconds; the 150 ms a broker takes
        // leaves time to see it.
        mostSpares = std::max(mostSpares, brokers.spares());
        return answered == 4;
    }));
    // One of the four commands is being served and three wait, which is also the most the policy
    // allows.
    EXPECT_EQ(mostSpares, 3u);
    // The burst over, one stays while the host serves.
    ASSERT_TRUE(runUntil([&] { return brokers.spares() == 1 && brokers.processes() == 1; }));
    EXPECT_EQ(commands().size(), 4u);
}

TEST_F(Spares, EachCommandIsHandedItsOwnTimeTerminalAndPresentation)
{
    BrokerRunner brokers = runner(4, {1, 5s, 100ms});
    const Clock::time_point first = Clock::now() + 3s;
    // Earlier than the first on purpose: a deadline left over from the first command would show.
    const Clock::time_point second = Clock::now() + 2s;
    int answered = 0;
    const auto done = [&](const BrokerRunner::Ending&) { ++answered; };
    brokers.submit(present(0), first, done, {"org.kde.konsole", {.replace = true, .urgency = 2, .sound = false}});
    ASSERT_TRUE(runUntil([&] { return answered == 1 && brokers.spares() == 1; }));
    // Goes to a spare started before this command existed, so its time, terminal and presentation
    // must come with the command and not with the start of the process.
    brokers.submit(present(1), second, done, {"", {.expireTimeout = 5000}});
    ASSERT_TRUE(runUntil([&] { return answered == 2; }));

    const std::vector<nlohmann::json> received = commands();
    ASSERT_EQ(received.size(), 2u);
    // The deadline is handed over as whole microseconds of the same clock, so the finer digits are
    // cut here too.
    const auto micros = [](Clock::time_point when) {
        return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    };
    EXPECT_EQ(received[0]["answer_by"], micros(first));
    EXPECT_EQ(received[0]["terminal"], "org.kde.konsole");
    EXPECT_EQ(received[0]["presentation"]["CORVALANE_URGENCY"], "2");
    EXPECT_EQ(received[0]["presentation"]["CORVALANE_REPLACE"], "1");
    EXPECT_EQ(received[0]["presentation"]["CORVALANE_SOUND"], "0");
    EXPECT_EQ(received[1]["answer_by"], micros(second));
    // An empty terminal name is recorded as null, not as an empty string or the first command's
    // terminal.
    EXPECT_TRUE(received[1]["terminal"].is_null());
    EXPECT_EQ(received[1]["presentation"]["CORVALANE_EXPIRE_MS"], "5000");
    // Not set for this command: the default of 1 applies, not the 2 of the command before.
    EXPECT_EQ(received[1]["presentation"]["CORVALANE_URGENCY"], "1");
    // No agent's connection was asked for.
    EXPECT_EQ(received[0]["agent"], false);
}

} // namespace

} // namespace host
