/*
 * Checks the two ways a host passes settings to a broker: through environment entries and, for a
 * spare broker, through a hand-over message. The environment tests write entries into this
 * process's own environment and read them back with brokerEnvironmentOfThisProcess, so they share
 * process-wide state that the fixture clears before and after each test. The remaining tests cover
 * the answer-by time on its own, against a given current time, and the hand-over message as a
 * round trip plus a list of refusals. Values that do not fit lead to defaults in the environment,
 * but to refusal of the whole hand-over message.
 */
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/BrokerHandOver.hpp"
#include "protocol/Timing.hpp"

// What the host writes into a broker's environment is what the broker reads
// back; anything else leaves the broker's defaults.
namespace {

class BrokerHandOver : public ::testing::Test {
protected:
    // Clearing beforehand matters too: the variables may have been set in the shell that started
    // the tests.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear()
    {
        // Only names in brokersOwnEnvironment are unset. A variable that the entry functions write
        // but that list lacks would leak into later cases.
        for (const char* name : protocol::brokersOwnEnvironment) ::unsetenv(name);
    }

    // A broker's defaults for what belongs to one command.
    static void expectNothingOfACommand(const protocol::BrokerEnvironment& read)
    {
        // Leaves hostConfirms to the caller, because a spare keeps that setting while having
        // nothing of a command.
        EXPECT_FALSE(read.answerBy);
        EXPECT_FALSE(read.agentReply);
        EXPECT_EQ(read.terminalApplication, "");
        EXPECT_EQ(read.presentation, protocol::Presentation{});
    }

    // Puts "NAME=value" entries into this process's environment.
    static void put(const std::vector<std::string>& entries)
    {
        for (const std::string& entry : entries) {
            // Splits at the first equals sign and keeps the rest untouched, so
            // "CORVALANE_URGENCY=1 " sets the value "1 " with its trailing space, which is what
            // the trailing-bytes case needs.
            const std::size_t equals = entry.find('=');
            // A failed ASSERT returns from put only, not from the test that called it. The test is
            // still marked as failed.
            ASSERT_NE(equals, std::string::npos) << entry;
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }
};

TEST_F(BrokerHandOver, WhatTheHostWritesTheBrokerReads)
{
    const protocol::Presentation presentation{.replace = true, .urgency = 2, .sound = false, .expireTimeout = 30000};
    const auto answerBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> entries = protocol::presentationEnvironmentEntries(presentation);
    entries.push_back(protocol::answerByEntry(answerBy));
    entries.push_back(protocol::hostConfirmsEntry());
    entries.push_back(protocol::agentReplyEntry());
    entries.push_back(protocol::terminalApplicationEntry("org.gnome.Terminal"));
    put(entries);

    const protocol::BrokerEnvironment read = protocol::brokerEnvironmentOfThisProcess();
    ASSERT_TRUE(read.answerBy);
    // The entry carries whole microseconds while the clock may count nanoseconds. Casting the
    // difference truncates toward zero, so a loss of up to 999 ns counts as 0.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(*read.answerBy - answerBy).count(), 0);
    EXPECT_TRUE(read.hostConfirms);
    EXPECT_TRUE(read.agentReply);
    EXPECT_EQ(read.terminalApplication, "org.gnome.Terminal");
    EXPECT_EQ(read.presentation, presentation);
}

TEST_F(BrokerHandOver, NothingOrNonsenseLeavesTheDefaults)
{
    const struct {
        const char* name;
        std::vector<std::string> entries;
    } cases[] = {
        {"nothing set", {}},
        {"out of range or not numbers",
         {"CORVALANE_ANSWER_BY=-5", "CORVALANE_REPLACE=2", "CORVALANE_URGENCY=3", "CORVALANE_SOUND=yes",
          "CORVALANE_EXPIRE_MS=-2", "CORVALANE_HOST_CONFIRMS=true"}},
        {"trailing bytes", {"CORVALANE_ANSWER_BY=12x", "CORVALANE_URGENCY=1 ", "CORVALANE_EXPIRE_MS=10s"}},
        // The agent's descriptor is handed over only beside the confirmation.
        {"agent reply without the confirmation", {"CORVALANE_AGENT_REPLY=1"}},
        // A unique name belongs to one connection, never to an application.
        {"unique bus name as the terminal", {"CORVALANE_TERMINAL_APPLICATION=:1.42"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not once per case, so without this an earlier case's
        // entries would still be set in the next one.
        clear();
        put(c.entries);
        const protocol::BrokerEnvironment read = protocol::brokerEnvironmentOfThisProcess();
        EXPECT_FALSE(read.hostConfirms);
        expectNothingOfACommand(read);
    }
}

TEST(AnswerBy, OnlyATimeTheClockHoldsWithinAHostsLongestWaitIsATime)
{
    using Clock = std::chrono::steady_clock;
    // One reading of the clock serves both for building the times and as the "now" given to
    // answerByFrom, so the limit is tested exactly and does not depend on how fast the test runs.
    const Clock::time_point now = Clock::now();
    const auto micros = [](Clock::time_point at) {
        return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
    };
    // An offset of {} is zero milliseconds, that is, now itself.
    const auto in = [&](std::chrono::milliseconds offset) { return micros(now + offset); };
    // Taken: past times (the broker gives up at once), and up to the
    // longest a host waits, an "authorize" on the user.
    for (const std::string& taken : {std::string("1"), in(-std::chrono::milliseconds(1000)), in({}),
                                     in(protocol::timing::authorizeDeadline)}) {
        const auto read = protocol::answerByFrom(taken, now);
        ASSERT_TRUE(read) << taken;
        // Compared as text in microseconds, the unit of the entry, so the parsed time must give
        // back the very digits it came from.
        EXPECT_EQ(micros(*read), taken);
    }
    // No time: what the clock's nanoseconds cannot hold, what no host gives,
    // and what is no number.
    for (const std::string& refused :
         {std::string("9223372036854775807"), std::string("9223372036854776"), std::string("99999999999999999999"),
          in(protocol::timing::authorizeDeadline + std::chrono::milliseconds(1000)), std::string("0"),
          std::string("-1"), std::string(""), std::string(" 1"), std::string("1e9")})
        EXPECT_FALSE(protocol::answerByFrom(refused, now)) << refused;
}

// A spare takes nothing of a command from its environment: that comes with
// its hand-over. Only the host's confirmation holds for every command.
TEST_F(BrokerHandOver, ASpareReadsOnlyTheConfirmationFromItsEnvironment)
{
    std::vector<std::string> entries =
        protocol::presentationEnvironmentEntries({.replace = true, .urgency = 2, .sound = false, .expireTimeout = 5});
    entries.push_back(protocol::answerByEntry(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    entries.push_back(protocol::hostConfirmsEntry());
    entries.push_back(protocol::agentReplyEntry());
    entries.push_back(protocol::terminalApplicationEntry("org.gnome.Terminal"));
    // This entry makes the difference. The first test sets the same kinds of entries without it
    // and gets all of them back; with it the reader reports a spare and ignores what belongs to a
    // command.
    entries.push_back(protocol::handOverEntry());
    put(entries);
    const protocol::BrokerEnvironment read = protocol::brokerEnvironmentOfThisProcess();
    EXPECT_TRUE(read.spare);
    EXPECT_TRUE(read.hostConfirms);
    expectNothingOfACommand(read);
}

// What a host hands a spare comes back as handed; what no host sends is
// refused.
TEST_F(BrokerHandOver, AHandOverChecksBackToItselfAndRefusesWhatNoHostSends)
{
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::time_point when) {
        return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    };
    // Cut to whole microseconds first, the precision of the message, so that the time read back
    // can be compared for exact equality below.
    const Clock::time_point soon(std::chrono::microseconds(micros(Clock::now() + std::chrono::seconds(2))));
    // Urgency 0 and timeout 0 are real settings and have to survive the round trip as zeros.
    const protocol::Presentation presentation{.replace = true, .urgency = 0, .sound = false, .expireTimeout = 0};
    for (const std::string terminal : {"", "org.gnome.Terminal"}) {
        SCOPED_TRACE(terminal);
        const Message encoded = protocol::encode(protocol::HandOver{soon, terminal, presentation});
        // An absent terminal is sent as a missing key, not as an empty string, and the check turns
        // the missing key back into an empty string.
        EXPECT_EQ(encoded.contains("terminal"), !terminal.empty());
        const auto checked = protocol::checkHandOver(encoded);
        ASSERT_TRUE(checked) << encoded.dump();
        EXPECT_EQ(checked->answerBy, soon);
        EXPECT_EQ(checked->terminalApplication, terminal);
        EXPECT_EQ(checked->presentation, presentation);
    }

    // The base for the refusals. Each lambda below copies it before changing one key, so the cases
    // do not affect each other.
    const Message good = protocol::encode(protocol::HandOver{soon, "", {}});
    const auto with = [&](const char* key, Message::value_type value) {
        Message changed = good;
        changed[key] = std::move(value);
        return changed;
    };
    const auto without = [&](const char* key) {
        Message changed = good;
        changed.erase(key);
        return changed;
    };
    // Times are given as a number of microseconds. The 64-bit case is 2^63, one more than a signed
    // 64-bit integer holds, so it must not wrap to a negative time. One minute ahead is refused as
    // later than a host would ask for.
    const struct {
        const char* name;
        Message message;
    } refused[] = {
        {"no time", without("answer_by")},
        {"no presentation", without("urgency")},
        {"a time as text", with("answer_by", std::to_string(micros(soon)))},
        {"a fraction", with("answer_by", 1.5)},
        {"zero", with("answer_by", 0)},
        {"before the clock began", with("answer_by", -5)},
        {"past any command's time", with("answer_by", micros(Clock::now() + std::chrono::minutes(1)))},
        {"beyond 64 bits", with("answer_by", std::uint64_t{1} << 63)},
        {"an urgency past critical", with("urgency", 3)},
        {"a sound given as a number", with("sound", 1)},
        {"an expiry below the server's default", with("expire", -2)},
        {"a terminal that is no bus name", with("terminal", "not a name")},
        {"a unique name as the terminal", with("terminal", ":1.42")},
        {"a terminal that is no text", with("terminal", 7)},
        {"another key", with("agent", 3)},
    };
    for (const auto& c : refused) EXPECT_FALSE(protocol::checkHandOver(c.message)) << c.name;
}

} // namespace
