#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "EventLog.hpp"
#include "platform/WorkQueues.hpp"

namespace broker::test {

// Thrown where the scripted process ends; caught by the unit that was running.
struct ProcessEnded {};

// The main queue runs on the test's own thread, only inside run*/advance
// calls, under a manual clock. Background work runs on real threads, so the
// sanitizer sees the real hand-offs. Every unit that starts is logged as
// "on main" or "on background".
class ScriptedQueues {
public:
    static constexpr std::chrono::milliseconds defaultBound{10000};

    explicit ScriptedQueues(EventLog& log);
    ~ScriptedQueues();
    ScriptedQueues(const ScriptedQueues&) = delete;
    ScriptedQueues& operator=(const ScriptedQueues&) = delete;

    platform::MainQueue& mainQueue() noexcept { return main_; }
    platform::BackgroundQueue& backgroundQueue() noexcept { return background_; }

    // Runs `work` on a tracked thread of its own that is no queue unit (a
    // platform service calling back from a thread of its choosing).
    void spawnThread(platform::Work work);

    // Runs main work until nothing is ready and no other thread is busy.
    // False when that did not happen within `bound` of real time.
    bool runUntilIdle(std::chrono::milliseconds bound = defaultBound);
    // Runs main work until `done` holds; false when it did not within `bound`
    // or when everything went idle without it.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = defaultBound);
    // Runs what is ready on the main queue now, waiting for nobody.
    void drainMain();

    // Runs `work` as broker code outside any queue unit (program entry).
    void runAsProcess(const platform::Work& work);
    // True once some unit ended the process; no main unit runs after that.
    bool processEnded() const;

    // Moves the manual clock forward; each delayed unit that falls due runs
    // at its deadline, in deadline order, with the main work it posts.
    void advanceClock(std::chrono::milliseconds by);
    std::chrono::nanoseconds now() const;
    // Every delay ever asked of asyncAfter, in order.
    std::vector<platform::Seconds> requestedDelays() const;
    std::size_t pendingTimers() const;

    // The harshest schedule for ordering claims: each background unit runs to
    // its end before the async call that submitted it returns. Only for work
    // that does not wait for the main queue or for the test.
    void setBackgroundRunsToCompletion(bool value);

    std::thread::id mainThread() const noexcept { return mainThread_; }
    // Waits for every thread started so far, and for those they start.
    void joinAll();

private:
    struct Main final : platform::MainQueue {
        explicit Main(ScriptedQueues& owner) : owner(owner) {}
        void async(platform::Work work) override;
        void asyncAfter(platform::Seconds delay, platform::Work work) override;
        ScriptedQueues& owner;
    };
    struct Background final : platform::BackgroundQueue {
        explicit Background(ScriptedQueues& owner) : owner(owner) {}
        void async(platform::Work work) override;
        ScriptedQueues& owner;
    };
    struct Timer {
        std::chrono::nanoseconds deadline;
        std::uint64_t sequence;
        platform::Work work;
    };

    void startThread(platform::Work work);
    bool popReady(platform::Work& work);
    void runMainUnit(platform::Work& work);

    EventLog& log_;
    Main main_{*this};
    Background background_{*this};
    const std::thread::id mainThread_ = std::this_thread::get_id();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<platform::Work> ready_;
    std::vector<Timer> timers_;
    std::vector<platform::Seconds> delays_;
    std::chrono::nanoseconds now_{0};
    std::uint64_t sequence_ = 0;
    std::size_t busyThreads_ = 0;
    bool backgroundRunsToCompletion_ = false;
    bool processEnded_ = false;
    std::vector<std::thread> threads_;
};

} // namespace broker::test
