#pragma once

#include <chrono>
#include <functional>

namespace platform {

using Work = std::function<void()>;
using Seconds = std::chrono::duration<double>;

// Work for the main thread: runs there in submission order while the event
// loop runs. Submission is allowed from any thread.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void async(Work work) = 0;
    // Runs `work` on the main thread no earlier than `delay` from now, on a
    // monotonic clock.
    virtual void asyncAfter(Seconds delay, Work work) = 0;
};

// Work for a thread other than the main one; units may run concurrently.
// The broker's only class of background work is user-initiated.
class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    virtual void async(Work work) = 0;
};

} // namespace platform
