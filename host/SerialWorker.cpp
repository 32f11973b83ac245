/*
 * Runs posted work one unit at a time on its own thread: post queues it, run takes it out, and
 * mutex_ guards the queue and stop flag they share.
 */
#include "SerialWorker.hpp"

SerialWorker::SerialWorker(std::size_t capacity) : capacity_(capacity), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

bool SerialWorker::post(std::function<void()> work)
{
    {
        const std::lock_guard lock(mutex_);
        if (waiting_.size() >= capacity_) return false;
        waiting_.push_back(std::move(work));
    }
    changed_.notify_one();
    return true;
}

void SerialWorker::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            work = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Called with the lock released, so post can queue more work meanwhile, even from within
        // this unit.
        work();
    }
}
