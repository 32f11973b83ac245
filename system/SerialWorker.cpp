#include "SerialWorker.hpp"

#include "Guard.hpp"

namespace sys {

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

bool SerialWorker::post(std::function<void()> work, Failed failed)
{
    {
        const std::lock_guard lock(mutex_);
        if (waiting_.size() >= capacity_) return false;
        waiting_.push_back({std::move(work), std::move(failed)});
    }
    changed_.notify_one();
    return true;
}

std::size_t SerialWorker::waiting()
{
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

void SerialWorker::run()
{
    for (;;) {
        Unit unit;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            unit = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // The failure's own handling may throw too (out of memory): the
        // guard drops that, and the thread still serves what comes next.
        (void)guarded("a serial worker's unit", unit.failed, unit.work);
    }
}

} // namespace sys
