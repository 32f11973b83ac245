#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread that runs posted work in order, so that the host's loop never
// waits on a terminal or a socket. At most `capacity` units wait; destroying
// the worker finishes the unit in progress and drops the rest.
class SerialWorker {
public:
    explicit SerialWorker(std::size_t capacity);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False, with `work` not taken, when `capacity` units already wait.
    bool post(std::function<void()> work);

private:
    void run();

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> waiting_;
    bool stopping_ = false;
    // Last: started once everything it uses exists.
    std::thread thread_;
};
