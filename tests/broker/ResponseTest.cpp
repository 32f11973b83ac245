// The user's response: foreground presentation, the click path over a real
// socket to a test host, and its interplay with commands and the cold wait.

#include <chrono>
#include <tuple>

#include "support/BrokerHarness.hpp"

namespace broker::test {
namespace {

using namespace std::chrono_literals;

// Log entries such as "terminal lookup " and "yield " end with this identifier, so the expected
// strings below are built from it.
const std::string terminal = "org.gnome.Terminal";

std::vector<std::string> operations(const std::vector<Message>& requests)
{
    std::vector<std::string> names;
    // A request without an "operation" shows up as "?", so it fails the comparison with the
    // expected list and does not throw.
    for (const Message& request : requests) names.push_back(request.value("operation", "?"));
    return names;
}

// Exactly "version" (the integer 1), "operation" and "notification_id" unchanged.
void expectRequest(const Message& request, const std::string& operation, const std::string& identifier)
{
    EXPECT_EQ(request, (Message{{"version", 1}, {"operation", operation}, {"notification_id", identifier}}));
    // The comparison above treats 1 and 1.0 as equal, so the integer type needs its own check.
    // contains() comes first because indexing a const object with a missing key is not allowed.
    EXPECT_TRUE(request.contains("version") && request["version"].is_number_integer()) << request.dump();
}

// ---- Foreground presentation ----

using ForegroundPresentation = BrokerHarness;

TEST_F(ForegroundPresentation, SoundListAndBannerAtOnceAndNothingElse)
{
    coldLaunch();
    // Clearing the log drops the entries of the launch, so the check for an empty log below covers
    // the presentation alone.
    log.clear();

    // 0x1A is 2 + 8 + 16, three bits for the three options in the test's name. The vector must
    // hold exactly one answer, and it must be there before the queues are run again.
    EXPECT_EQ(centre->askHowToPresent(), std::vector<platform::PresentationOptions>{0x1A});
    ASSERT_TRUE(queues.runUntilIdle());
    EXPECT_TRUE(log.names().empty());
    // Presenting must not count as a response. The process also stays alive, as no terminate may
    // follow.
    EXPECT_FALSE(delegate->receivedColdResponse());
    EXPECT_EQ(application.terminateCount(), 0);
}

// ---- The click path, row by row ----

struct ResponseCase {
    // The defaults describe a click on the default action with a valid identifier, a listening
    // host and one running terminal. A row names just what differs, and its designated
    // initializers must follow the order of declaration here.
    const char* name;
    std::string action = std::string(platform::defaultActionIdentifier);
    std::string identifier = notificationID;
    bool hostListens = true;
    std::vector<HostStep> script = {};
    int terminals = 1;
    std::vector<std::string> hostSaw = {};
    // lookedUp and yielded are separate because a lookup can end without a yield, as it does with
    // no terminal or with two.
    bool lookedUp = false;
    bool yielded = false;
};

void PrintTo(const ResponseCase& c, std::ostream* out)
{
    *out << c.name;
}

enum class Schedule { concurrent, backgroundFirst };

void PrintTo(Schedule schedule, std::ostream* out)
{
    *out << (schedule == Schedule::concurrent ? "concurrent" : "background first");
}

// Each row runs twice: with background work running alongside the main
// thread, and with every background unit finishing before its submitter goes
// on, which is where a completion handler called too late, or a report sent
// before the yield, would show.
class Response : public BrokerHarness, public ::testing::WithParamInterface<std::tuple<ResponseCase, Schedule>> {};

// Joins the row and the schedule, for example "HostHangsUp_BackgroundFirst". GoogleTest needs
// names that are unique within the suite and free of spaces.
std::string responseName(const ::testing::TestParamInfo<std::tuple<ResponseCase, Schedule>>& info)
{
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Schedule::concurrent ? "_Concurrent" : "_BackgroundFirst");
}

TEST_P(Response, EndsOnceAfterExactlyTheExpectedTraffic)
{
    const auto& [c, schedule] = GetParam();
    // Set before the launch, so that the background work of the launch itself follows the same
    // schedule.
    queues.setBackgroundRunsToCompletion(schedule == Schedule::backgroundFirst);
    coldLaunch();
    log.clear();
    // Without a listening host the pointer stays null, which is why the checks below test it
    // before use.
    if (c.hostListens) startHost(c.script);
    workspace.terminals = c.terminals;

    centre->deliverResponse(click(c.identifier, c.action));
    ASSERT_TRUE(queues.runUntilIdle());

    EXPECT_TRUE(delegate->receivedColdResponse());
    // Holds for refused clicks as well: the completion handler is owed exactly once whatever
    // becomes of the response.
    EXPECT_EQ(centre->responseCompletions(), 1);
    const std::vector<Message> requests = host ? host->requests() : std::vector<Message>{};
    EXPECT_EQ(operations(requests), c.hostSaw);
    if (host) {
        // Each request comes over its own connection. For a refused click the count must be zero,
        // so even a connection that sends nothing would fail.
        EXPECT_EQ(host->connectionCount(), c.hostSaw.size());
    }
    for (const Message& request : requests)
        expectRequest(request, request.value("operation", "?"), c.identifier);

    // indexOf gives -1 for an entry that is not in the log, so the comparison turns a position
    // into a yes or no.
    EXPECT_EQ(log.indexOf("terminal lookup " + terminal) >= 0, c.lookedUp);
    EXPECT_EQ(application.yields(), c.yielded ? std::vector{terminal} : std::vector<std::string>{});
    EXPECT_EQ(application.terminateCount(), 1);
    // Asserted first because back() on an empty vector is undefined.
    ASSERT_FALSE(log.names().empty());
    EXPECT_EQ(log.names().back(), "terminate");
    EXPECT_TRUE(outputFrames().empty()) << "the response path writes no status frame";

    // The completion handler has run before any socket traffic; yield before the report.
    const long completed = log.indexOf("completion handler");
    const long activated = log.indexOf("host got activate");
    // Rows in which the host saw no "activate" have no order to compare, so they skip this check.
    // The report below is guarded in the same way.
    if (activated >= 0) {
        EXPECT_LT(completed, activated);
    }
    const long reported = log.indexOf("host got activation_yielded");
    if (reported >= 0) {
        EXPECT_LT(log.indexOf("yield " + terminal), reported);
    }
}

// As the first step of a script it answers "activate", as the second it answers
// "activation_yielded".
const HostStep delivered = HostStep::status("delivered");

// The host is listening in these rows, yet the default hostSaw is empty: the action and the
// identifier must be judged before a connection is opened. The action has to match exactly,
// including its case.
INSTANTIATE_TEST_SUITE_P(
    Refused, Response,
    ::testing::Combine(
        ::testing::Values(ResponseCase{.name = "NonDefaultAction", .action = "dismiss"},
                          ResponseCase{.name = "DefaultActionInOtherCase", .action = "Default"},
                          ResponseCase{.name = "EmptyAction", .action = ""},
                          ResponseCase{.name = "IdentifierPaddedBase64", .identifier = "AAAAAAAAAAAAAAAAAAAAAA=="},
                          ResponseCase{.name = "IdentifierNonCanonical", .identifier = "AAAAAAAAAAAAAAAAAAAAAB"},
                          ResponseCase{.name = "IdentifierEmpty", .identifier = ""}),
        ::testing::Values(Schedule::concurrent, Schedule::backgroundFirst)),
    responseName);

// Two stages can stop the hand-over. Up to "NoHostListening" there is no exact "delivered" answer,
// so the terminal is not even looked up; a capital letter or a third key is enough to spoil it. In
// the last two rows the host agrees, but none or two terminals are running, so the lookup happens
// and no yield follows.
INSTANTIATE_TEST_SUITE_P(
    NoHandOver, Response,
    ::testing::Combine(
        ::testing::Values(
            ResponseCase{
                .name = "HostAnswersUnavailable", .script = {HostStep::status("unavailable")}, .hostSaw = {"activate"}},
            ResponseCase{.name = "HostAnswersFailed", .script = {HostStep::status("failed")}, .hostSaw = {"activate"}},
            ResponseCase{.name = "HostHangsUp", .script = {HostStep::hangUp()}, .hostSaw = {"activate"}},
            ResponseCase{.name = "HostAnswersACapitalisedWord",
                         .script = {HostStep::message({{"version", 1}, {"status", "Delivered"}})},
                         .hostSaw = {"activate"}},
            ResponseCase{.name = "HostAnswersWithAThirdKey",
                         .script = {HostStep::message({{"version", 1}, {"status", "delivered"}, {"extra", 1}})},
                         .hostSaw = {"activate"}},
            ResponseCase{.name = "NoHostListening", .hostListens = false},
            ResponseCase{.name = "NoTerminalRunning",
                         .script = {delivered},
                         .terminals = 0,
                         .hostSaw = {"activate"},
                         .lookedUp = true},
            ResponseCase{.name = "TwoTerminalsRunning",
                         .script = {delivered},
                         .terminals = 2,
                         .hostSaw = {"activate"},
                         .lookedUp = true}),
        ::testing::Values(Schedule::concurrent, Schedule::backgroundFirst)),
    responseName);

// The yield comes before the report, so no answer to the report can undo it, and each row ends
// with the same yield and a single terminate. In "ReportFindsNoHost" the host is gone after its
// first answer, so it saw only "activate" although the yield took place.
INSTANTIATE_TEST_SUITE_P(
    HandedOver, Response,
    ::testing::Combine(::testing::Values(ResponseCase{.name = "ReportDelivered",
                                                      .script = {delivered, delivered},
                                                      .hostSaw = {"activate", "activation_yielded"},
                                                      .lookedUp = true,
                                                      .yielded = true},
                                         ResponseCase{.name = "ReportAnsweredFailed",
                                                      .script = {delivered, HostStep::status("failed")},
                                                      .hostSaw = {"activate", "activation_yielded"},
                                                      .lookedUp = true,
                                                      .yielded = true},
                                         ResponseCase{.name = "ReportAnsweredUnavailable",
                                                      .script = {delivered, HostStep::status("unavailable")},
                                                      .hostSaw = {"activate", "activation_yielded"},
                                                      .lookedUp = true,
                                                      .yielded = true},
                                         ResponseCase{.name = "ReportHungUp",
                                                      .script = {delivered, HostStep::hangUp()},
                                                      .hostSaw = {"activate", "activation_yielded"},
                                                      .lookedUp = true,
                                                      .yielded = true},
                                         ResponseCase{.name = "ReportFindsNoHost",
                                                      .script = {HostStep::lastAnswer("delivered")},
                                                      .hostSaw = {"activate"},
                                                      .lookedUp = true,
                                                      .yielded = true}),
                       ::testing::Values(Schedule::concurrent, Schedule::backgroundFirst)),
    responseName);

// ---- The accepted click in detail ----

using AcceptedClick = BrokerHarness;

TEST_F(AcceptedClick, HopsMainBackgroundMainBackgroundMain)
{
    // With each background unit finishing before its submitter goes on, the order of entries is
    // fixed and the whole log can be compared as one list.
    queues.setBackgroundRunsToCompletion(true);
    coldLaunch();
    log.clear();
    startHost({delivered, delivered});

    centre->deliverResponse(click(notificationID));
    ASSERT_TRUE(queues.runUntilIdle());

    EXPECT_EQ(log.names(), (std::vector<std::string>{"on main", "completion handler",                // callback
                                                     "on background", "host got activate",           // activation
                                                     "on main", "terminal lookup " + terminal,       // hand-over
                                                     "yield " + terminal,                            //
                                                     "on background", "host got activation_yielded", // report
                                                     "on main", "terminate"}));                      // closing
    for (const Event& event : log.events()) {
        // These entries come from the test host and not from the broker's own work, so they say
        // nothing about the broker's threads.
        if (event.what.starts_with("host got")) continue;
        if (event.what == "on background") {
            // Only "not the main thread" is required, since the background work is not tied to one
            // particular thread.
            EXPECT_NE(event.thread, queues.mainThread());
        } else {
            EXPECT_EQ(event.thread, queues.mainThread()) << event.what;
        }
    }
}

TEST_F(AcceptedClick, ActivateAllowsTenSecondsAndTheReportThree)
{
    coldLaunch();
    startHost({delivered, delivered});

    centre->deliverResponse(click(notificationID));
    ASSERT_TRUE(queues.runUntilIdle());

    ASSERT_EQ(host->requestCount(), 2u);
    // "activate", then "activation_yielded".
    EXPECT_EQ(socketLimits.recorded(),
              (std::vector<SocketLimit>{{"receive", 10.0}, {"send", 10.0}, {"receive", 3.0}, {"send", 3.0}}));
}

// The one test that waits in real time: the socket client's receive limit is
// a kernel timer that the manual clock cannot move.
TEST_F(AcceptedClick, HostSilentForTheWholeActivationLimitGetsNoHandOver)
{
    coldLaunch();
    log.clear();
    startHost({HostStep::silent()});

    const auto started = std::chrono::steady_clock::now();
    centre->deliverResponse(click(notificationID));
    // The allowance of 30 seconds of real time leaves ample room beyond the 10 second limit that
    // has to run out first.
    ASSERT_TRUE(queues.runUntilIdle(30s));
    const auto waited = std::chrono::steady_clock::now() - started;

    // The bound lies half a second below the limit to allow for timer tolerance. It shows that the
    // broker really waited and did not give up early.
    EXPECT_GE(waited, 9500ms);
    EXPECT_EQ(operations(host->requests()), std::vector<std::string>{"activate"});
    const std::vector<SocketLimit> limits = socketLimits.recorded();
    ASSERT_FALSE(limits.empty());
    EXPECT_EQ(limits.front(), (SocketLimit{"receive", 10.0}));
    // Silence counts as no agreement: no lookup, no yield and no report, but the process still
    // ends.
    EXPECT_EQ(log.indexOf("terminal lookup " + terminal), -1);
    EXPECT_TRUE(application.yields().empty());
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_EQ(log.names().back(), "terminate");
}

// ---- Responses, commands and the cold-launch wait ----

using ResponseTiming = BrokerHarness;

TEST_F(ResponseTiming, ColdCheckAtTenSecondsLeavesARunningExchangeAlone)
{
    coldLaunch();
    // The first answer is held until release(), which keeps "activate" open while the test moves
    // the clock.
    startHost({HostStep::held("delivered"), delivered});
    queues.advanceClock(3s);
    centre->deliverResponse(click(notificationID));
    // Waits for the request to arrive and not for idleness, because the exchange stays open until
    // the test releases it.
    ASSERT_TRUE(queues.runUntil([&] { return host->requestCount() == 1; }));

    // 3 s before the click and 7 s now make the 10 s at which the check is due.
    queues.advanceClock(7s); // the check falls due while "activate" waits for its answer
    // No timer left shows that the check has fired and was not merely postponed. The terminate
    // count of zero then shows that it left the exchange alone.
    EXPECT_EQ(queues.pendingTimers(), 0u);
    EXPECT_EQ(application.terminateCount(), 0);

    host->release();
    ASSERT_TRUE(queues.runUntilIdle());
    EXPECT_EQ(application.yields(), std::vector{terminal});
    EXPECT_EQ(operations(host->requests()), (std::vector<std::string>{"activate", "activation_yielded"}));
    EXPECT_EQ(application.terminateCount(), 1);
}

TEST_F(ResponseTiming, CommandFinishingDuringTheExchangeStillWritesItsFrame)
{
    // The centre keeps the add's completion handler until releaseHeld(), so the command is still
    // unfinished when the click arrives.
    centre->handlerThread = HandlerThread::heldByTest;
    startHost({HostStep::held("delivered"), delivered});
    launchWith(presentCommand());
    ASSERT_TRUE(queues.runUntilIdle());
    ASSERT_EQ(centre->addedRequests().size(), 1u);

    centre->deliverResponse(click(notificationID));
    ASSERT_TRUE(queues.runUntil([&] { return host->requestCount() == 1; }));
    centre->releaseHeld(); // the add is accepted while "activate" is outstanding
    // Waits for the terminate and not for idleness, since the "activate" exchange is still held
    // open at this point.
    ASSERT_TRUE(queues.runUntil([&] { return application.terminateCount() == 1; }));
    expectOneStatusFrame("delivered");

    // The process ended with the frame: the answer to "activate" finds nobody.
    host->release();
    ASSERT_TRUE(queues.runUntilIdle());
    // The late "delivered" must cause neither a yield nor a report, and the terminate count must
    // stay at one.
    EXPECT_EQ(operations(host->requests()), std::vector<std::string>{"activate"});
    EXPECT_TRUE(application.yields().empty());
    EXPECT_EQ(application.terminateCount(), 1);
    // The frame was already taken by expectOneStatusFrame, so anything found here would be a
    // second one.
    EXPECT_TRUE(outputFrames().empty());
    EXPECT_TRUE(queues.requestedDelays().empty());
}

TEST_F(ResponseTiming, ResponseEndsTheProcessWhileACommandRuns)
{
    centre->handlerThread = HandlerThread::heldByTest;
    launchWith(presentCommand());
    ASSERT_TRUE(queues.runUntilIdle());

    // A refused action needs no host, so the response path ends at once while the add is still
    // held.
    centre->deliverResponse(click(notificationID, "dismiss"));
    ASSERT_TRUE(queues.runUntilIdle());
    EXPECT_EQ(application.terminateCount(), 1);
    // The command has not completed, and no frame may be written on its behalf when the response
    // ends the process.
    EXPECT_FALSE(delegate->completedCommand());
    EXPECT_TRUE(outputFrames().empty());

    // A command frame arrived, so no cold check was ever scheduled.
    queues.advanceClock(1min);
    EXPECT_TRUE(queues.requestedDelays().empty());
    EXPECT_EQ(application.terminateCount(), 1);
}

} // namespace
} // namespace broker::test
