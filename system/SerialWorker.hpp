#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Guard.hpp"

namespace sys {

// One thread that runs posted work in order, so that the host's loop never
// waits on a terminal or a socket. At most `capacity` units wait; destroying
// the worker finishes the unit in progress and drops the rest. A unit that
// throws ends neither the thread nor the process: its `failed` runs instead.
class SerialWorker {
public:
    using Failed = FailureReport;

    explicit SerialWorker(std::size_t capacity);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False, with `work` not taken, when `capacity` units already wait.
    // `failed` runs on the worker, with where and what `work` threw.
    bool post(std::function<void()> work, Failed failed);
    // Units posted and not yet begun.
    std::size_t waiting();

private:
    struct Unit {
        std::function<void()> work;
        Failed failed;
    };
    void run();

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Unit> waiting_;
    bool stopping_ = false;
    // Last: started once everything it uses exists.
    std::thread thread_;
};

} // namespace sys
