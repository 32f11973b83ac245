#include "BackgroundThreads.hpp"

#include <memory>
#include <system_error>

namespace platform {

BackgroundThreads::~BackgroundThreads()
{
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    handed_.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void BackgroundThreads::async(Work work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a thread with nothing else to take gets it: never one that
        // another unit handed out a moment ago is about to occupy.
        if (waiting_ > units_.size()) {
            units_.push_back(std::move(work));
            handed_.notify_one();
            return;
        }
    }
    // Kept here until a thread has it: one that cannot be started leaves it whole.
    auto unit = std::make_shared<Work>(std::move(work));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            threads_.emplace_back([this, unit] { serve(std::move(*unit)); });
            return;
        } catch (const std::system_error&) {
            // No thread to be had: fall through.
        }
    }
    // Late beats never: the unit runs on the caller's thread, which it
    // blocks, but every outcome still reaches whoever waits for it.
    run(*unit);
}

void BackgroundThreads::serve(Work work)
{
    for (;;) {
        run(work);
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        handed_.wait(lock, [this] { return !units_.empty() || stopping_; });
        --waiting_;
        if (units_.empty()) return;
        work = std::move(units_.front());
        units_.pop_front();
    }
}

} // namespace platform
