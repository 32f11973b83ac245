// Launch, command intake and dispatch, the finishing step and the cold-launch
// wait, driven through a real standard-input pipe.

#include <chrono>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/BrokerHandOver.hpp"
#include "support/BrokerHarness.hpp"

namespace broker::test {
namespace {

using namespace std::chrono_literals;

// Takes `head` by value and returns it, so neither operand changes. The order is the order on the
// wire: a hand-made length prefix goes on the left, the frame that follows it on the right.
Bytes operator+(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Works on its own copy, so the command passed in keeps the key.
Message without(Message message, const char* key)
{
    message.erase(key);
    return message;
}

// Adds the key or replaces its value: "badge" gives a "present" command an eighth key, while
// "operation" leaves the count at seven and changes only the word.
Message with(Message message, const char* key, Message value)
{
    message[key] = std::move(value);
    return message;
}

// ---- Launch ----

using Launch = BrokerHarness;

// The delegate has to be in place before any background work starts, or a response arriving early
// would find nobody to take it. The log, shared by the centre and the queues, gives the order of
// the two events.
TEST_F(Launch, InstallsItselfWithTheCentreBeforeTheIntakeAndRunsAsAccessory)
{
    coldLaunch();

    EXPECT_EQ(centre->delegate(), static_cast<platform::UserNotificationCenterDelegate*>(delegate.get()));
    EXPECT_EQ(application.activationPolicies(), std::vector{platform::ActivationPolicy::accessory});
    const long installed = log.indexOf("centre delegate installed");
    const long intake = log.indexOf("on background");
    // Only this entry needs the check: once it is known to be non-negative, a negative index for
    // the intake fails the comparison below by itself.
    ASSERT_GE(installed, 0);
    EXPECT_LT(installed, intake);
}

// A blocked read of standard input must not hold up the main queue. No command ever arrives here,
// so the response alone has to be completed and end the broker, and no status frame is owed.
TEST_F(Launch, MainQueueKeepsServingWhileTheIntakeWaitsForInput)
{
    launch(); // standard input stays open and empty
    centre->deliverResponse(click(notificationID, "dismiss"));

    // Runs until the termination is seen and not until idle, since the intake is still waiting on
    // the open input.
    EXPECT_TRUE(queues.runUntil([&] { return application.terminateCount() == 1; }));
    EXPECT_EQ(centre->responseCompletions(), 1);
    EXPECT_TRUE(outputFrames().empty());
}

// ---- Intake and dispatch: one frame in, one status frame out ----

struct IntakeCase {
    const char* name;
    // The raw bytes for standard input, length prefix included, so a row can send a broken or
    // cut-off frame.
    Bytes input;
    std::string status;
    // False unless a row says otherwise: a refused command must be turned down before the
    // notification centre is used at all.
    bool reachesCentre = false;
};

void PrintTo(const IntakeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Intake : public BrokerHarness, public ::testing::WithParamInterface<IntakeCase> {};

// Good or bad, an input gets exactly one status frame and one termination. Comparing `touched()`
// with the row works both ways: a refused frame must leave the centre alone, and an accepted one
// must reach it.
TEST_P(Intake, AnswersOnceAndEnds)
{
    const IntakeCase& c = GetParam();
    launchWith(c.input);
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame(c.status);
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_TRUE(queues.requestedDelays().empty()) << "a received frame never starts the cold-launch wait";
    EXPECT_EQ(centre->touched(), c.reachesCentre);
}

const Bytes presentPrefix = CorvalaneProtocol::frame(presentCommand());

// The prefix is four bytes, highest first: 0, 0, 0x40, 0x01 is 0x4001, or 16385, and 0, 0, 0, 10
// announces ten body bytes, of which "EndsInsideTheBody" sends five. The last three rows are
// complete frames whose body is not a JSON object. Even a single byte of input counts as a command
// that went wrong, so it is answered "failed" and does not start the cold-launch wait.
INSTANTIATE_TEST_SUITE_P(
    MalformedFrames, Intake,
    ::testing::Values(IntakeCase{"OneByte", {0x00}, "failed"}, IntakeCase{"ThreeBytes", {0x00, 0x00, 0x00}, "failed"},
                      IntakeCase{"LengthZero", Bytes{0, 0, 0, 0} + rawFrame("{}"), "failed"},
                      IntakeCase{"Length16385", Bytes{0, 0, 0x40, 0x01} + rawFrame("{}"), "failed"},
                      IntakeCase{"EndsRightAfterThePrefix", {0, 0, 0, 10}, "failed"},
                      IntakeCase{"EndsInsideTheBody", Bytes{0, 0, 0, 10, '{', '"', 'a', '"', ':'}, "failed"},
                      IntakeCase{"ArrayBody", rawFrame("[1,2]"), "failed"},
                      IntakeCase{"ScalarBody", rawFrame("\"x\""), "failed"},
                      IntakeCase{"NotJSON", rawFrame("{nope"), "failed"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Dispatch, Intake,
    ::testing::Values(
        IntakeCase{"EmptyObject", rawFrame("{}"), "failed"},
        IntakeCase{"VersionAbsent", rawFrame(R"({"operation":"authorize","x":1})"), "failed"},
        IntakeCase{"VersionAsString", rawFrame(R"({"version":"1","operation":"authorize"})"), "failed"},
        IntakeCase{"VersionTwo", rawFrame(R"({"version":2,"operation":"authorize"})"), "failed"},
        IntakeCase{"VersionTrue", rawFrame(R"({"version":true,"operation":"authorize"})"), "failed"},
        IntakeCase{"VersionNull", rawFrame(R"({"version":null,"operation":"authorize"})"), "failed"},
        IntakeCase{"OperationAbsent", rawFrame(R"({"version":1,"op":"authorize"})"), "failed"},
        IntakeCase{"OperationNotAString", rawFrame(R"({"version":1,"operation":1})"), "failed"},
        IntakeCase{"OperationInOtherCase", rawFrame(R"({"version":1,"operation":"Authorize"})"), "failed"},
        IntakeCase{"PresentInOtherCase", CorvalaneProtocol::frame(with(presentCommand(), "operation", "PRESENT")),
                   "failed"},
        IntakeCase{"UnknownOperation", rawFrame(R"({"version":1,"operation":"notify"})"), "failed"},
        IntakeCase{
            "ActivateIsNoCommand",
            CorvalaneProtocol::frame({{"version", 1}, {"operation", "activate"}, {"notification_id", notificationID}}),
            "failed"},
        IntakeCase{"AuthorizeWithAThirdKey", rawFrame(R"({"version":1,"operation":"authorize","extra":null})"),
                   "failed"},
        IntakeCase{"PresentWithSixKeys", CorvalaneProtocol::frame(without(presentCommand(), "attribution")), "failed"},
        IntakeCase{"PresentWithEightKeys", CorvalaneProtocol::frame(with(presentCommand(), "badge", 1)), "failed"},
        IntakeCase{"Authorize", CorvalaneProtocol::frame(authorizeCommand()), "delivered", true},
        IntakeCase{"AuthorizeWithVersionWrittenAsOnePointZero", rawFrame(R"({"version":1.0,"operation":"authorize"})"),
                   "delivered", true}),
    [](const auto& info) { return std::string(info.param.name); });

using IntakeStream = BrokerHarness;

// The length prefix alone marks the end of a command. Waiting for the input to close would hang
// here, and handling the second frame would show up as an added request.
TEST_F(IntakeStream, ReadsOneFrameAndAnswersWithoutWaitingForTheEndOfInput)
{
    // A second, valid "present" frame after the first: never read.
    input.write(CorvalaneProtocol::frame(authorizeCommand()) + CorvalaneProtocol::frame(presentCommand()));
    launch(); // standard input stays open
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame("delivered");
    EXPECT_EQ(centre->settingsQueries(), 1);
    EXPECT_TRUE(centre->addedRequests().empty());
}

// ---- Finishing: one frame, one termination ----

using Finishing = BrokerHarness;

// Both calls only queue their work, so nothing may be written or terminated until the main queue
// is drained. The first outcome queued then wins and the second changes nothing, neither the frame
// nor the number of terminations.
TEST_F(Finishing, PostsEvenFromTheMainThreadAndWritesOnlyTheFirstOutcome)
{
    delegate->finishOnMain(protocol::Outcome::unavailable);
    delegate->finishOnMain(protocol::Outcome::delivered);
    EXPECT_TRUE(outputFrames().empty());
    EXPECT_EQ(application.terminateCount(), 0);

    queues.drainMain();
    expectOneStatusFrame("unavailable");
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_TRUE(delegate->completedCommand());
}

// A guard of the platform caught a failure (a background unit, a bus
// callback, work on the main queue) while the command was under way.
TEST_F(Finishing, AFailureAGuardCaughtIsAnsweredFailedOnce)
{
    launch(); // standard input stays open: the command is still awaited
    // On the main thread, as the platform tells it.
    for (int twice = 0; twice < 2; ++twice) queues.mainQueue().async([&] { delegate->applicationDidCatchFailure(); });
    // Drains only the main queue, because the intake still waits on the open input. Both reports
    // run in this one pass, so the second finds the command already completed.
    queues.drainMain();
    expectOneStatusFrame("failed");
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_TRUE(delegate->completedCommand());
}

// Nobody can be told the outcome when the write fails, but the broker must still end and mark the
// command completed, or it would linger as a process without a host.
TEST_F(Finishing, FailedStatusWriteStillTerminates)
{
    // Writing to a descriptor opened read-only fails with EBADF, which stands in for a host that
    // is gone. It must stay open until the queues are idle, since the delegate writes to it while
    // they run.
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    rebuildDelegateWritingTo(readOnly);
    launchWith(authorizeCommand());
    ASSERT_TRUE(queues.runUntilIdle());
    ::close(readOnly);

    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_TRUE(delegate->completedCommand());
}

// The notification stands only behind a "delivered" that reached the host:
// a status that could not be written, or any other word, confirms nothing.
struct ConfirmationCase {
    const char* name;
    // False gives the delegate a read-only descriptor, so its status write fails.
    bool writable;
    // False makes the centre answer the add with an error.
    bool shown;
    int confirmations;
};

class Confirmation : public BrokerHarness, public ::testing::WithParamInterface<ConfirmationCase> {};

// All three rows add one request and terminate once; only the confirmation differs. It takes both
// a notification the centre accepted and a "delivered" that was written.
TEST_P(Confirmation, AShownNotificationIsConfirmedOnlyOnceItsDeliveredIsWritten)
{
    const ConfirmationCase& expected = GetParam();
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    if (!expected.writable) rebuildDelegateWritingTo(readOnly);
    if (!expected.shown) centre->addResults = {platform::NotificationError{"refused"}};
    launchWith(presentCommand());
    ASSERT_TRUE(queues.runUntilIdle());
    ::close(readOnly);
    EXPECT_EQ(centre->addedRequests().size(), 1u);
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_EQ(centre->confirmations(), expected.confirmations);
}

INSTANTIATE_TEST_SUITE_P(Finishing, Confirmation,
                         ::testing::Values(ConfirmationCase{"written", true, true, 1},
                                           ConfirmationCase{"hostGone", false, true, 0},
                                           ConfirmationCase{"notShown", true, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that confirms writes its byte, passes the word on, says so, then
// closes the input: the bytes count from the close, so the broker is not woken
// (and the host not put aside) in between; an end without the confirmation is
// a refusal. A confirmation the host did not follow with its reply (it died
// between the two) is finished by the broker, on the agent's connection.
struct HostCase {
    const char* name;
    // What the host writes after it sees the status frame; empty when it just closes the input.
    Bytes said;
    int confirmations;
    // Whether the broker itself must send the "delivered" frame on the agent's connection.
    bool agentHearsFromBroker;
};

class ConfirmingHost : public BrokerHarness, public ::testing::WithParamInterface<HostCase> {};

// A second thread plays the host while this one runs the queues. The broker gets one end of the
// socket pair as the agent's connection, and the test reads from the other end what the broker
// said there.
TEST_P(ConfirmingHost, TheBytesCountOnceTheHostClosesTheInput)
{
    const HostCase& expected = GetParam();
    int agent[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, agent), 0);
    rebuildDelegateWritingTo(output.writeEnd(), true, agent[0]);
    input.write(CorvalaneProtocol::frame(presentCommand()));
    std::thread host([&] {
        // Polling waits for the status frame without consuming it, so it is still there for
        // `expectOneStatusFrame` later.
        pollfd status{output.readEnd(), POLLIN, 0};
        (void)::poll(&status, 1, -1);
        if (!expected.said.empty()) input.write(expected.said);
        // Leaves a broker that acts on the byte alone time to confirm too early, which the order
        // check below would then catch.
        std::this_thread::sleep_for(200ms);
        // Recorded before the close, so a confirmation caused by the close can only come later in
        // the log.
        log.record("host closed the input");
        input.closeWriteEnd();
    });
    launch();
    const bool idle = queues.runUntilIdle();
    // Joined before the fatal check: returning from the test with a joinable std::thread would
    // call std::terminate.
    host.join();
    ASSERT_TRUE(idle);
    expectOneStatusFrame("delivered");
    EXPECT_EQ(centre->confirmations(), expected.confirmations);
    if (expected.confirmations > 0) {
        EXPECT_LT(log.indexOf("host closed the input"), log.indexOf("confirm added"));
    }
    ::close(agent[0]);
    Bytes heard(64);
    const ssize_t got = ::recv(agent[1], heard.data(), heard.size(), MSG_DONTWAIT);
    ::close(agent[1]);
    // With nothing said, `recv` gives 0 or -1; both become an empty vector, which is what the
    // silent rows expect.
    heard.resize(std::max<ssize_t>(got, 0));
    const Bytes fromBroker =
        expected.agentHearsFromBroker ? CorvalaneProtocol::frame(CorvalaneProtocol::statusResponse(protocol::Outcome::delivered))
                                      : Bytes{};
    EXPECT_EQ(heard, fromBroker);
}

// Only a confirmation byte that comes first counts. With the reply byte behind it the agent has
// been answered and the broker stays silent; without it the broker sends the frame. A bare close,
// an unrelated byte or a reply byte alone confirms nothing.
INSTANTIATE_TEST_SUITE_P(
    Finishing, ConfirmingHost,
    ::testing::Values(HostCase{"confirmedAndReplied", {protocol::hostConfirmation, protocol::hostReplied}, 1, false},
                      HostCase{"confirmedThenGone", {protocol::hostConfirmation}, 1, true},
                      HostCase{"closeAlone", {}, 0, false},
                      HostCase{"otherByte", {'n'}, 0, false},
                      HostCase{"repliedWithoutConfirming", {protocol::hostReplied}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The centre's answer is held back until the delegate has been destroyed, then released. The late
// handler must notice that its delegate is gone, and neither write a status nor terminate the
// application.
TEST_F(Finishing, LaterWorkDoesNothingOnceTheDelegateIsGone)
{
    centre->handlerThread = HandlerThread::heldByTest;
    launchWith(presentCommand());
    // Idle is reached with the answer still held; the check that follows makes sure there is a
    // request waiting for one.
    ASSERT_TRUE(queues.runUntilIdle());
    ASSERT_EQ(centre->addedRequests().size(), 1u);

    delegate.reset();
    centre->releaseHeld();
    ASSERT_TRUE(queues.runUntilIdle());

    EXPECT_TRUE(outputFrames().empty());
    EXPECT_EQ(application.terminateCount(), 0);
}

// Two outcomes reach the main queue for one command (a handler called twice).
struct TwoOutcomesCase {
    const char* name;
    Message command;
    // This list and the two after it hold the answers a handler is called with, in order: {2, 1}
    // reports authorized, then denied. A row fills in only the ones its scenario needs.
    std::vector<std::int64_t> statuses;
    std::vector<Grant> grants;
    std::vector<std::optional<platform::NotificationError>> addResults;
    std::string first;
};

void PrintTo(const TwoOutcomesCase& c, std::ostream* out)
{
    *out << c.name;
}

class TwoOutcomes : public BrokerHarness,
                    public ::testing::WithParamInterface<std::tuple<TwoOutcomesCase, HandlerThread>> {};

// Whichever handler is called twice, and on whichever thread, the second outcome must add neither
// a frame nor a termination.
TEST_P(TwoOutcomes, OneFrameCarryingTheFirst)
{
    const auto& [c, thread] = GetParam();
    centre->handlerThread = thread;
    centre->settingsStatuses = c.statuses;
    centre->grants = c.grants;
    centre->addResults = c.addResults;
    launchWith(c.command);
    ASSERT_TRUE(queues.runUntilIdle());

    expectOneStatusFrame(c.first);
    EXPECT_EQ(application.terminateCount(), 1);
}

const platform::NotificationError someError{"refused"};

// The rows come in pairs with the same two answers swapped. A broker that kept the last outcome,
// or preferred the better or the worse one, would fail at least one row of each pair.
INSTANTIATE_TEST_SUITE_P(
    HandlerCalledTwice, TwoOutcomes,
    ::testing::Combine(
        ::testing::Values(
            TwoOutcomesCase{"AddAcceptedThenFailed", presentCommand(), {}, {}, {std::nullopt, someError}, "delivered"},
            TwoOutcomesCase{"AddFailedThenAccepted", presentCommand(), {}, {}, {someError, std::nullopt}, "failed"},
            TwoOutcomesCase{"SettingsAuthorizedThenDenied", authorizeCommand(), {2, 1}, {}, {}, "delivered"},
            TwoOutcomesCase{"SettingsDeniedThenAuthorized", authorizeCommand(), {1, 2}, {}, {}, "unavailable"},
            TwoOutcomesCase{"GrantedThenDeclined", authorizeCommand(), {0}, {{true, {}}, {false, {}}}, {}, "delivered"},
            TwoOutcomesCase{
                "DeclinedThenGranted", authorizeCommand(), {0}, {{false, {}}, {true, {}}}, {}, "unavailable"}),
        ::testing::Values(HandlerThread::caller, HandlerThread::other)),
    CaseOnThreadName());

// ---- Cold-launch wait, on the manual clock ----

using ColdLaunch = BrokerHarness;

// The manual clock makes the limit exact: at 9999 ms the broker still waits, and one more
// millisecond completes the 10 seconds and ends it. The extra hour then shows that no second check
// was scheduled. With no command received there is nothing to answer, so no frame is written.
TEST_F(ColdLaunch, EndsTenSecondsAfterTheIntakeFoundNoFrameAndWritesNothing)
{
    coldLaunch();
    EXPECT_EQ(queues.requestedDelays(), std::vector<platform::Seconds>{platform::Seconds{10.0}});

    queues.advanceClock(9999ms);
    EXPECT_EQ(application.terminateCount(), 0);
    queues.advanceClock(1ms);
    EXPECT_EQ(application.terminateCount(), 1);

    // Never rescheduled.
    EXPECT_EQ(queues.pendingTimers(), 0u);
    queues.advanceClock(1h);
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_EQ(queues.requestedDelays().size(), 1u);
    EXPECT_TRUE(outputFrames().empty());
    EXPECT_FALSE(centre->touched());
}

// The response comes 2 seconds into the wait and ends the broker right away. Advancing another 8
// seconds reaches the 10-second mark, where the check was due; the count must stay at one and no
// timer may be left.
TEST_F(ColdLaunch, RefusedResponseEndsAtOnceAndTheCheckThenDoesNothing)
{
    coldLaunch();
    queues.advanceClock(2s);
    centre->deliverResponse(click(notificationID, "dismiss"));
    ASSERT_TRUE(queues.runUntilIdle());
    EXPECT_EQ(application.terminateCount(), 1);

    queues.advanceClock(8s);
    EXPECT_EQ(queues.pendingTimers(), 0u);
    EXPECT_EQ(application.terminateCount(), 1);
    EXPECT_TRUE(outputFrames().empty());
}

} // namespace
} // namespace broker::test
