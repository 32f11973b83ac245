#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "system/Deadline.hpp"

namespace host {

// Runs each click's focus work on a worker thread, so that a terminal or a
// compositor that does not answer holds up only its own click: up to
// `mostRunning` clicks run at once, each within one deadline for all its
// steps. Per terminal (named by a key) one click runs at a time and only the
// newest waits behind it. Destruction raises the stop every step's waits
// watch and joins the workers: it never waits for a step that does not
// answer. Clicks still waiting then are dropped.
class FocusQueue {
public:
    using Work = std::function<void(const sys::Deadline& deadline)>;
    // Told why a click is not acted on; from the posting thread or a worker.
    using Dropped = std::function<void(const std::string& why)>;

    FocusQueue(std::size_t mostRunning, std::size_t mostWaiting, std::chrono::milliseconds bound);
    ~FocusQueue();
    FocusQueue(const FocusQueue&) = delete;
    FocusQueue& operator=(const FocusQueue&) = delete;

    // A click still waiting for the same terminal is replaced; with
    // `mostWaiting` clicks waiting already, this one is dropped.
    void post(std::string terminal, Work work, Dropped dropped);

private:
    struct Click {
        std::string terminal;
        Work work;
        Dropped dropped;
    };
    void serve();
    // The first waiting click whose terminal has none running; under the lock.
    std::deque<Click>::iterator runnable();

    const std::size_t mostRunning_;
    const std::size_t mostWaiting_;
    const std::chrono::milliseconds bound_;
    sys::StopSignal stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Click> waiting_;
    std::set<std::string> running_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace host
