#pragma once

#include <utility>

#include "WorkQueues.hpp"
#include "protocol/Timing.hpp"
#include "system/EventLoop.hpp"

namespace platform {

// The main thread's loop as the broker's main queue. D-Bus connections
// attach to the same loop.
class LoopMainQueue final : public sys::EventLoop, public MainQueue {
public:
    explicit LoopMainQueue(sys::FailureReport report = {})
        : sys::EventLoop(protocol::timing::timerAccuracy, std::move(report))
    {
    }

    void async(Work work) override { sys::EventLoop::async(std::move(work)); }
    void asyncAfter(Seconds delay, Work work) override { sys::EventLoop::asyncAfter(delay, std::move(work)); }
};

} // namespace platform
