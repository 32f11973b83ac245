#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/epoll.h> // the events addIo watches for
#include <sys/types.h>

#include "Guard.hpp"
#include "UniqueFd.hpp"

namespace sys {

namespace loop {
struct Source;
struct Core;
} // namespace loop

// One registered event source. Destroying it disables and releases the
// source. A handler may disable its own source but must not destroy it; owners
// that end inside their own handler go through EventLoop::releaseLater.
class EventSource {
public:
    EventSource() noexcept = default;
    explicit EventSource(loop::Source* source) noexcept : source_(source) {}
    ~EventSource();
    EventSource(EventSource&& other) noexcept;
    EventSource& operator=(EventSource&& other) noexcept;
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    explicit operator bool() const noexcept { return source_ != nullptr; }
    void disable() noexcept;
    void enable() noexcept;
    // Timer sources only: fire once more, `after` from now.
    void rearm(std::chrono::microseconds after) noexcept;
    void setIoEvents(std::uint32_t events) noexcept;

private:
    loop::Source* source_ = nullptr;
};

// The epoll loop of the thread that made it. Its sources belong to that
// thread; work for it can be posted from any thread (async). It needs no
// library: a process that only waits on its own descriptors loads nothing for
// it. Signals used with addSignal must be blocked before the sources are
// added; children are watched through their process descriptors.
//
// Everything the loop runs of ours, a source's handler or posted work, goes
// through the one guard (sys::guarded): what it throws is told to the
// FailureReport and the loop goes on. A source whose handler threw is disabled (its cause would only fire
// again); the rest of the posted work still runs.
class EventLoop {
public:
    using Work = std::function<void()>;
    using FailureReport = sys::FailureReport;

    // Timers fire in deadline order, never early, and up to `timerAccuracy`
    // (at least the wait's 1 ms) late, so the kernel can batch wake-ups.
    explicit EventLoop(std::chrono::microseconds timerAccuracy, FailureReport report = {});
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    EventSource addIo(int descriptor, std::uint32_t events, std::function<void(std::uint32_t revents)> handler);
    // One-shot, on the monotonic clock; rearm() fires it again, destroying the
    // source cancels it. The loop's one kind of timer.
    EventSource addTimer(std::chrono::microseconds after, std::function<void()> handler);
    // Fires once the child has exited, while it is still a zombie; the loop
    // reaps it once the handler has returned.
    EventSource addChild(pid_t child, std::function<void(const siginfo_t&)> handler);
    EventSource addSignal(int signal, std::function<void()> handler);
    // Runs before each wait, for a connection that must say what it waits
    // for (a bus's descriptor events and timeout).
    EventSource addPrepare(std::function<void()> handler);

    // Keeps `object` alive until the current dispatch has returned.
    void releaseLater(std::shared_ptr<void> object);
    // Disables `source` now and releases it once the current dispatch has
    // returned, so a handler may end its own source.
    void releaseLater(EventSource source);

    // Runs `work` on the loop's thread, in submission order; from any thread.
    void async(Work work);
    // A thin wrapper kept for callers that do not yet hold their timer: an
    // addTimer the loop owns, started on the loop's thread, which runs `work`
    // no earlier than `delay` from the call; from any thread. It cannot be
    // cancelled; one still pending when the loop is destroyed is released
    // without running. New code holds an addTimer source instead.
    void asyncAfter(std::chrono::duration<double> delay, Work work);

    // Runs until exit() is called, from the loop's thread.
    int run();
    void exit(int code) noexcept;

    // Where what the loop's guard catches goes; for callbacks from C that run
    // inside one of its handlers (a bus connection the loop serves).
    const FailureReport& failureReport() const noexcept;

private:
    bool onLoopThread() const noexcept { return std::this_thread::get_id() == owner_; }
    using Clock = std::chrono::steady_clock;

    void drain();
    void startOwnedTimer(Clock::time_point due, Work work);

    // What the sources share; it lives on while any source does.
    std::shared_ptr<loop::Core> core_;
    std::thread::id owner_;
    UniqueFd wake_;
    EventSource wakeSource_;
    std::mutex mutex_;
    std::deque<Work> pending_;
    std::list<EventSource> ownedTimers_;
};

} // namespace sys
