/*
 * Runs clicks on a bounded set of threads, at most one at a time for each terminal and with at
 * most one more waiting for it. post() queues a click and serve() takes the oldest whose terminal
 * is not in running_; mutex_ guards this state, while work and callbacks run outside it.
 */
#include "FocusQueue.hpp"

#include <algorithm>
#include <string>

#include "system/Guard.hpp"

namespace host {

FocusQueue::FocusQueue(std::size_t mostRunning, std::size_t mostWaiting, std::chrono::milliseconds bound)
    : mostRunning_(mostRunning), mostWaiting_(mostWaiting), bound_(bound)
{
}

// Waiting clicks are discarded without calling their `dropped`. Running work sees stop_ through
// its Deadline, and the joins wait for it to return.
FocusQueue::~FocusQueue()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    stop_.raise();
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

// Call with mutex_ held. With A running and A, B waiting, it gives B.
std::deque<FocusQueue::Click>::iterator FocusQueue::runnable()
{
    return std::find_if(waiting_.begin(), waiting_.end(),
                        [this](const Click& click) { return !running_.contains(click.terminal); });
}

void FocusQueue::post(std::string terminal, Work work, Dropped dropped)
{
    Dropped refuse;
    Dropped replaced;
    {
        const std::lock_guard lock(mutex_);
        const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                       [&](const Click& click) { return click.terminal == terminal; });
        // Replacing comes before the limit test, so a newer click finds room even in a full queue;
        // it joins at the back.
        if (same != waiting_.end()) {
            replaced = std::move(same->dropped);
            waiting_.erase(same);
        }
        if (waiting_.size() >= mostWaiting_) {
            refuse = std::move(dropped);
        } else {
            waiting_.push_back({std::move(terminal), std::move(work), std::move(dropped)});
            // A thread is added only when none is idle.
            if (idle_ == 0 && workers_.size() < mostRunning_) workers_.emplace_back([this] { serve(); });
        }
    }
    changed_.notify_all();
    if (replaced) replaced("a newer click for the same terminal came while this one waited");
    // Clicks come at a human pace; a flood is not the user.
    if (refuse) refuse("too many clicks waiting; this one is not acted on");
}

void FocusQueue::serve()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [this] { return stopping_ || runnable() != waiting_.end(); });
        --idle_;
        if (stopping_) return;
        const auto next = runnable();
        Click click = std::move(*next);
        waiting_.erase(next);
        // Marked before unlocking, or another worker could take the same terminal.
        running_.insert(click.terminal);
        lock.unlock();
        (void)sys::guarded(
            "a focus worker", [&](const char*, const char* what) { click.dropped(std::string("failed: ") + what); },
            [&] { click.work(sys::Deadline::after(bound_, &stop_)); });
        lock.lock();
        running_.erase(click.terminal);
        // A click that waited for this terminal may be runnable now.
        changed_.notify_all();
    }
}

} // namespace host
