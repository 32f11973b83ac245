#pragma once

#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "WorkQueues.hpp"
#include "system/Guard.hpp"

namespace platform {

// A background queue that runs each unit on a thread of its own, so a unit
// blocked on a read or a socket never holds up another. Threads are joined
// when the queue is destroyed. When no thread can be created, the unit runs
// on the calling thread. What a unit throws goes to `report`, on the unit's
// thread.
class BackgroundThreads final : public BackgroundQueue {
public:
    explicit BackgroundThreads(sys::FailureReport report = {}) : report_(std::move(report)) {}
    ~BackgroundThreads() override;
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    void async(Work work) override;

private:
    const sys::FailureReport report_;
    std::mutex mutex_;
    std::list<std::thread> threads_;
};

} // namespace platform
