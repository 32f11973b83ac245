/*
 * Replaces the broker's work queues with a schedule that the test drives. Ready main work waits in
 * a deque that runUntil, drainMain and advanceClock empty, delayed work waits in a timer list that
 * advanceClock reads, and background work gets a real thread for each unit. One mutex guards the
 * queue state and is released while work runs, because units post more work. A condition variable
 * wakes the waiting test when main work arrives or a thread finishes, and the count of busy
 * threads tells whether more could still come.
 */
#include "ScriptedQueues.hpp"

#include <algorithm>
#include <memory>

namespace broker::test {

namespace {
// How often a predicate that another thread changes is looked at again.
constexpr std::chrono::milliseconds predicateSlice{20};
} // namespace

ScriptedQueues::ScriptedQueues(EventLog& log) : log_(log) {}

ScriptedQueues::~ScriptedQueues()
{
    // Threads use this object's mutex until their last step, and destroying a joinable std::thread
    // ends the program, so they are joined before the members go.
    joinAll();
}

void ScriptedQueues::Main::async(platform::Work work)
{
    {
        std::lock_guard lock(owner.mutex_);
        owner.ready_.push_back(std::move(work));
    }
    owner.changed_.notify_all();
}

void ScriptedQueues::Main::asyncAfter(platform::Seconds delay, platform::Work work)
{
    std::lock_guard lock(owner.mutex_);
    owner.delays_.push_back(delay);
    // No wake-up is needed, since only advanceClock makes a timer due. The sequence number keeps
    // units with equal deadlines in posting order.
    owner.timers_.push_back(
        {owner.now_ + std::chrono::duration_cast<std::chrono::nanoseconds>(delay), owner.sequence_++, std::move(work)});
}

void ScriptedQueues::Background::async(platform::Work work)
{
    bool wait;
    {
        std::lock_guard lock(owner.mutex_);
        wait = owner.backgroundRunsToCompletion_;
    }
    // Shared because a submitter that does not wait returns before the thread sets the flag.
    auto finished = std::make_shared<bool>(false);
    owner.startThread([&owner = owner, finished, work = std::move(work)] {
        owner.log_.record("on background");
        // ProcessEnded is caught here, inside the unit, so the flag is still set and a waiting
        // submitter wakes up when the work ends the process.
        owner.runAsProcess(work);
        {
            std::lock_guard lock(owner.mutex_);
            *finished = true;
        }
        owner.changed_.notify_all();
    });
    if (!wait) return;
    std::unique_lock lock(owner.mutex_);
    owner.changed_.wait(lock, [&] { return *finished; });
}

void ScriptedQueues::setBackgroundRunsToCompletion(bool value)
{
    std::lock_guard lock(mutex_);
    backgroundRunsToCompletion_ = value;
}

void ScriptedQueues::spawnThread(platform::Work work)
{
    startThread(std::move(work));
}

void ScriptedQueues::startThread(platform::Work work)
{
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so runUntil cannot see an idle moment between the start
    // and the work.
    ++busyThreads_;
    // Work posted to the main queue is in ready_ before busyThreads_ drops,
    // so an idle check never misses it.
    threads_.emplace_back([this, work = std::move(work)] {
        runAsProcess(work);
        {
            std::lock_guard lock(mutex_);
            --busyThreads_;
        }
        changed_.notify_all();
    });
}

bool ScriptedQueues::popReady(platform::Work& work)
{
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return false;
    work = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void ScriptedQueues::runAsProcess(const platform::Work& work)
{
    try {
        // Only ProcessEnded is caught. Another exception goes on to the caller, which on a tracked
        // thread means std::terminate.
        work();
    } catch (const ProcessEnded&) {
        std::lock_guard lock(mutex_);
        processEnded_ = true;
    }
}

bool ScriptedQueues::processEnded() const
{
    std::lock_guard lock(mutex_);
    return processEnded_;
}

void ScriptedQueues::runMainUnit(platform::Work& work)
{
    // Work still queued when the process ended is dropped with it.
    if (processEnded()) return;
    log_.record("on main");
    runAsProcess(work);
}

void ScriptedQueues::drainMain()
{
    platform::Work work;
    while (popReady(work))
        runMainUnit(work);
}

bool ScriptedQueues::runUntilIdle(std::chrono::milliseconds bound)
{
    return runUntil(nullptr, bound);
}

bool ScriptedQueues::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // The predicate is called without the mutex, so it may itself use locking calls such as
        // processEnded or pendingTimers.
        if (done && done()) return true;
        platform::Work work;
        {
            std::unique_lock lock(mutex_);
            while (ready_.empty()) {
                if (busyThreads_ == 0) {
                    lock.unlock();
                    // The last thread may have made the predicate true since the previous look, so
                    // it is asked once more before giving up.
                    return done ? done() : true;
                }
                const auto now = std::chrono::steady_clock::now();
                // The bound is checked only while nothing is ready; a unit that is already running
                // is not cut short.
                if (now >= giveUp) return false;
                if (done) {
                    // State outside the queues can change without a notification, hence the short
                    // slices. With 50 ms left the wait is at most 20 ms, with 5 ms left at most 5
                    // ms.
                    changed_.wait_until(lock, std::min(giveUp, now + predicateSlice));
                    lock.unlock();
                    if (done()) return true;
                    lock.lock();
                } else {
                    changed_.wait_until(lock, giveUp);
                }
            }
            work = std::move(ready_.front());
            ready_.pop_front();
        }
        runMainUnit(work);
    }
}

void ScriptedQueues::advanceClock(std::chrono::milliseconds by)
{
    std::chrono::nanoseconds target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    for (;;) {
        platform::Work due;
        {
            std::lock_guard lock(mutex_);
            const auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
            });
            if (next == timers_.end() || next->deadline > target) {
                now_ = target;
                break;
            }
            // The clock stops at each deadline, so delays asked for by the unit count from there.
            // Advancing 500 ms from 1000 ms runs a timer set for 1200 ms; if it asks for 200 ms
            // more, that unit runs at 1400 ms in the same call, and the clock ends at 1500 ms.
            now_ = next->deadline;
            due = std::move(next->work);
            timers_.erase(next);
        }
        runMainUnit(due);
        drainMain();
    }
    drainMain();
}

std::chrono::nanoseconds ScriptedQueues::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<platform::Seconds> ScriptedQueues::requestedDelays() const
{
    std::lock_guard lock(mutex_);
    return delays_;
}

std::size_t ScriptedQueues::pendingTimers() const
{
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void ScriptedQueues::joinAll()
{
    for (;;) {
        std::vector<std::thread> started;
        {
            std::lock_guard lock(mutex_);
            // The threads are joined outside the lock, since each needs the mutex to finish. A
            // tracked thread must not call this, as it would join itself.
            started.swap(threads_);
        }
        if (started.empty()) return;
        for (std::thread& thread : started)
            thread.join();
    }
}

} // namespace broker::test
