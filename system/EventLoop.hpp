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
#include <sys/types.h>
#include <systemd/sd-event.h>

#include "UniqueFd.hpp"

namespace sys {

// One registered event source. Destroying it disables and releases the
// source. A handler may disable its own source but must not destroy it; owners
// that end inside their own handler go through EventLoop::releaseLater.
class EventSource {
public:
    EventSource() noexcept = default;
    explicit EventSource(sd_event_source* source) noexcept : source_(source) {}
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
    sd_event_source* source_ = nullptr;
};

// The sd-event loop of the thread that made it. Its sources belong to that
// thread; work for it can be posted from any thread (async).
// Signals used with addSignal and SIGCHLD (for addChild) must be blocked
// before the sources are added. Bus connections attach to get().
//
// Everything the loop runs of ours, a source's handler or posted work, goes
// through one guard: what it throws is told to the FailureReport and the loop
// goes on. A source whose handler threw is disabled (its cause would only fire
// again); the rest of the posted work still runs.
class EventLoop {
public:
    using Work = std::function<void()>;
    using FailureReport = std::function<void(const char* what)>;

    // Timers may fire up to `timerAccuracy` late, so the kernel can batch
    // wake-ups; sd-event's own default would run them out of deadline order.
    explicit EventLoop(std::chrono::microseconds timerAccuracy, FailureReport report = {});
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    EventSource addIo(int descriptor, std::uint32_t events, std::function<void(std::uint32_t revents)> handler);
    // One-shot, on the monotonic clock; rearm() fires it again, destroying the
    // source cancels it. The loop's one kind of timer.
    EventSource addTimer(std::chrono::microseconds after, std::function<void()> handler);
    // Fires once the child has exited; the loop reaps it.
    EventSource addChild(pid_t child, std::function<void(const siginfo_t&)> handler);
    EventSource addSignal(int signal, std::function<void()> handler);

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

    // Runs until exit() is called or a source ends the loop.
    int run();
    void exit(int code) noexcept;

    sd_event* get() const noexcept { return event_.get(); }

private:
    bool onLoopThread() const noexcept { return std::this_thread::get_id() == owner_; }
    using Clock = std::chrono::steady_clock;
    struct Unref {
        void operator()(sd_event* event) const noexcept { sd_event_unref(event); }
    };

    void drain();
    void startOwnedTimer(Clock::time_point due, Work work);

    // Declared first, released last: every source below refers to it.
    std::unique_ptr<sd_event, Unref> event_;
    std::uint64_t accuracy_ = 0;
    FailureReport report_;
    std::thread::id owner_;
    EventSource releaser_;
    std::vector<std::shared_ptr<void>> released_;
    UniqueFd wake_;
    EventSource wakeSource_;
    std::mutex mutex_;
    std::deque<Work> pending_;
    std::list<EventSource> ownedTimers_;
};

} // namespace sys
