#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <systemd/sd-event.h>

#include "WorkQueues.hpp"

namespace platform {

// The main thread's sd-event loop, and the main queue on top of it: posted
// work wakes the loop through an eventfd; delayed work is a CLOCK_MONOTONIC
// timer. D-Bus connections attach to the same loop.
class EventLoop final : public MainQueue {
public:
    EventLoop();
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void async(Work work) override;
    void asyncAfter(Seconds delay, Work work) override;

    // Runs until exit() is called or a source ends the loop.
    int run();
    // Runs one iteration, waiting at most `timeout` microseconds.
    int runOnce(std::uint64_t timeout);
    void exit(int code);
    bool finished() const;

    sd_event* get() const noexcept { return event_; }
    bool onLoopThread() const noexcept { return std::this_thread::get_id() == owner_; }

private:
    static int onWake(sd_event_source* source, int fd, std::uint32_t revents, void* userdata);
    static int onTimer(sd_event_source* source, std::uint64_t usec, void* userdata);
    void drain();
    void addTimer(std::uint64_t deadline, Work work);

    sd_event* event_ = nullptr;
    sd_event_source* wakeSource_ = nullptr;
    int wakeDescriptor_ = -1;
    std::thread::id owner_;
    std::mutex mutex_;
    std::deque<Work> pending_;
};

} // namespace platform
