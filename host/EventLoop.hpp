#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/types.h>
#include <systemd/sd-event.h>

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

// A single-threaded event loop on sd-event. Signals used with addSignal and
// SIGCHLD (for addChild) must be blocked before the sources are added.
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    EventSource addIo(int descriptor, std::uint32_t events, std::function<void(std::uint32_t revents)> handler);
    // One-shot, on the monotonic clock.
    EventSource addTimer(std::chrono::microseconds after, std::function<void()> handler);
    // Fires once the child has exited; the loop reaps it.
    EventSource addChild(pid_t child, std::function<void(const siginfo_t&)> handler);
    EventSource addSignal(int signal, std::function<void()> handler);

    // Keeps `object` alive until the current dispatch has returned.
    void releaseLater(std::shared_ptr<void> object);

    int run();
    void exit(int code) noexcept;

private:
    sd_event* event_ = nullptr;
    EventSource releaser_;
    std::vector<std::shared_ptr<void>> released_;
};
