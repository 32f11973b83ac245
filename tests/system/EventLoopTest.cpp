// The loop's own sources, as the host uses them; the main queue on top of it
// is exercised in tests/platform.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace {

using namespace std::chrono_literals;

// Ends the loop if a case never does, as a hang guard.
sys::EventSource guard(sys::EventLoop& loop)
{
    // The tests hold the returned source until run() has returned. Exit code 1 also fails their
    // check that run() gives 0.
    return loop.addTimer(20s, [&loop] {
        ADD_FAILURE() << "the loop did not end";
        loop.exit(1);
    });
}

TEST(SystemEventLoop, AHandlerThatThrowsIsReportedAndItsSourceStopsWhileTheRestRuns)
{
    std::vector<std::string> reports;
    sys::EventLoop loop(1ms, [&](const char*, const char* what) { reports.emplace_back(what); });
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const sys::UniqueFd readEnd(ends[0]);
    const sys::UniqueFd writeEnd(ends[1]);
    ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);

    // The byte is never read: a source left enabled would fire again and again.
    int calls = 0;
    const sys::EventSource failing = loop.addIo(readEnd.get(), EPOLLIN, [&](std::uint32_t) {
        ++calls;
        throw std::runtime_error("cannot go on");
    });
    int ticks = 0;
    sys::EventSource tick;
    tick = loop.addTimer(1ms, [&] {
        if (++ticks == 5) return loop.exit(0);
        tick.rearm(5ms);
    });
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(reports, std::vector<std::string>{"cannot go on"});
}

// Posted work and posted timers: from this thread and from another. Each
// throws once; what comes after it still runs, and each throw is reported.
TEST(SystemEventLoop, PostedWorkThatThrowsIsReportedAndLaterWorkStillRuns)
{
    std::vector<std::string> reports;
    sys::EventLoop loop(1ms, [&](const char*, const char* what) { reports.emplace_back(what); });
    std::vector<std::string> ran;
    loop.async([] { throw std::runtime_error("posted"); });
    loop.async([&] { ran.emplace_back("after posted"); });
    loop.asyncAfter(5ms, [] { throw std::runtime_error("timed"); });
    loop.asyncAfter(10ms, [&] { ran.emplace_back("after timed"); });
    std::thread other([&] {
        loop.async([] { throw 7; });
        loop.asyncAfter(15ms, [&] {
            ran.emplace_back("from another thread");
            loop.exit(0);
        });
    });
    other.join();
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"after posted", "after timed", "from another thread"}));
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"posted", "timed", "unknown exception"}));
}

// A timer is cancelled by letting its source go, also from another source's
// handler in the same dispatch; one rearmed fires again.
TEST(SystemEventLoop, ATimerWhoseSourceIsGoneNeverFires)
{
    sys::EventLoop loop(1ms);
    std::vector<std::string> fired;
    sys::EventSource dropped = loop.addTimer(5ms, [&] { fired.emplace_back("dropped"); });
    sys::EventSource later = loop.addTimer(30ms, [&] { fired.emplace_back("later"); });
    sys::EventSource again;
    int rounds = 0;
    again = loop.addTimer(10ms, [&] {
        fired.emplace_back("again");
        if (++rounds == 1) {
            later = {};
            return again.rearm(40ms);
        }
        loop.exit(0);
    });
    dropped = {};
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(fired, (std::vector<std::string>{"again", "again"}));
}

TEST(SystemEventLoop, AChildsEndIsSeenAndTheChildReaped)
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    // Blocked before the fork, so that the signal of a child that ends at once stays pending.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &child, nullptr), 0);
    sys::EventLoop loop(1ms);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    if (pid == 0) ::_exit(7);

    int status = -1;
    const sys::EventSource ended = loop.addChild(pid, [&](const siginfo_t& info) {
        status = info.si_status;
        loop.exit(0);
    });
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(status, 7);
    // An unreaped child would give its pid here and a running one 0; -1 with ECHILD means the loop
    // has already collected it.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Where children are reaped by the kernel (SIGCHLD ignored), a child's end
// still ends its source once, rather than leave it ready for ever.
TEST(SystemEventLoop, AChildReapedByTheKernelStillEndsItsSourceOnce)
{
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    sys::EventLoop loop(1ms);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::usleep(50'000);
        ::_exit(0);
    }
    int calls = 0;
    pid_t seen = 0;
    // Once it has run, the loop goes on a while to show it does not again.
    sys::EventSource stop = loop.addTimer(20s, [&] { loop.exit(0); });
    const sys::EventSource ended = loop.addChild(pid, [&](const siginfo_t& info) {
        ++calls;
        seen = info.si_pid;
        stop.rearm(50ms);
    });
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, pid);
}

TEST(SystemEventLoop, ReleasedLaterLivesUntilTheDispatchHasReturned)
{
    sys::EventLoop loop(1ms);
    // Watches the object without keeping it alive.
    std::weak_ptr<int> watched;
    bool aliveInHandler = false;
    const sys::EventSource first = loop.addTimer(1ms, [&] {
        auto owned = std::make_shared<int>(1);
        watched = owned;
        // The move gives up the handler's own reference, so from here only the loop can keep the
        // object alive.
        loop.releaseLater(std::move(owned));
        aliveInHandler = !watched.expired();
    });
    // Starts as true, so the test fails if the second timer never runs.
    bool aliveLater = true;
    const sys::EventSource second = loop.addTimer(50ms, [&] {
        aliveLater = !watched.expired();
        loop.exit(0);
    });
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_TRUE(aliveInHandler);
    EXPECT_FALSE(aliveLater);
}

// Two descriptors ready in one round: whichever handler runs first lets the
// other's source go, and that one is not run for the event already seen.
TEST(SystemEventLoop, ASourceLetGoInTheRoundItWasReadyInDoesNotRun)
{
    sys::EventLoop loop(1ms);
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    const sys::UniqueFd firstRead(first[0]), firstWrite(first[1]), secondRead(second[0]), secondWrite(second[1]);
    ASSERT_EQ(::write(firstWrite.get(), "x", 1), 1);
    ASSERT_EQ(::write(secondWrite.get(), "x", 1), 1);
    std::vector<std::string> ran;
    sys::EventSource one;
    sys::EventSource two;
    one = loop.addIo(firstRead.get(), EPOLLIN, [&](std::uint32_t) {
        ran.emplace_back("one");
        two = {};
        one.disable();
    });
    two = loop.addIo(secondRead.get(), EPOLLIN, [&](std::uint32_t) {
        ran.emplace_back("two");
        one = sys::EventSource();
        two.disable();
    });
    const sys::EventSource stop = loop.addTimer(50ms, [&] { loop.exit(0); });
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(ran.size(), 1u);
}

// What a prepare step arms counts for the wait that follows it, as a bus
// connection's timeout must: were the wait's timeout taken first, this loop,
// with no other timer, would sleep until the watchdog wakes it.
TEST(SystemEventLoop, APrepareStepRunsBeforeTheWaitItPreparesFor)
{
    sys::EventLoop loop(1ms);
    sys::EventSource armedByPrepare = loop.addTimer(0us, [&] { loop.exit(0); });
    armedByPrepare.disable();
    int prepared = 0;
    const sys::EventSource prepare = loop.addPrepare([&] {
        if (++prepared == 1) armedByPrepare.rearm(1ms);
    });
    std::promise<void> ended;
    std::thread watchdog([&loop, finished = ended.get_future()] {
        if (finished.wait_for(20s) == std::future_status::timeout)
            loop.async([&loop] {
                ADD_FAILURE() << "the prepared timer was not waited for";
                loop.exit(1);
            });
    });
    const int code = loop.run();
    ended.set_value();
    watchdog.join();
    EXPECT_EQ(code, 0);
    EXPECT_GE(prepared, 1);
}

TEST(SystemEventLoop, TimersRunInDeadlineOrder)
{
    sys::EventLoop loop(1ms);
    std::vector<std::string> ran;
    const sys::EventSource late = loop.addTimer(30ms, [&] {
        ran.emplace_back("30");
        loop.exit(0);
    });
    const sys::EventSource early = loop.addTimer(10ms, [&] { ran.emplace_back("10"); });
    const sys::EventSource middle = loop.addTimer(20ms, [&] { ran.emplace_back("20"); });
    const sys::EventSource hang = guard(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"10", "20", "30"}));
}

} // namespace
