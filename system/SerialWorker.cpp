#include "SerialWorker.hpp"

#include <exception>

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
        try {
            unit.work();
        } catch (const std::exception& failure) {
            fail(unit, failure.what());
        } catch (...) {
            fail(unit, "unknown exception");
        }
    }
}

void SerialWorker::fail(const Unit& unit, const char* what) noexcept
{
    // The failure's own handling may throw too (out of memory): the thread
    // still serves what comes next.
    try {
        if (unit.failed) unit.failed(what);
    } catch (...) {
    }
}

} // namespace sys
