#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "WorkQueues.hpp"
#include "system/Guard.hpp"

namespace platform {

// A background queue that runs each unit on a thread of its own, so a unit
// blocked on a read or a socket never holds up another. A thread whose unit
// has returned waits for the next one instead of ending: a unit posted then
// starts without a thread being made for it (the broker's command, read on
// one unit, is carried out on the next). Every unit posted runs, and the
// threads are joined, when the queue is destroyed. When no thread can be
// created, the unit runs on the calling thread. What a unit throws goes to
// `report`, on the unit's thread.
class BackgroundThreads final : public BackgroundQueue {
public:
    explicit BackgroundThreads(sys::FailureReport report = {}) : report_(std::move(report)) {}
    ~BackgroundThreads() override;
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    void async(Work work) override;

private:
    void serve(Work work);
    void run(const Work& work) const { (void)sys::guarded("a background unit", report_, work); }

    const sys::FailureReport report_;
    std::mutex mutex_;
    std::condition_variable handed_;
    // Units given to waiting threads and not yet taken.
    std::deque<Work> units_;
    std::size_t waiting_ = 0;
    bool stopping_ = false;
    std::list<std::thread> threads_;
};

} // namespace platform
