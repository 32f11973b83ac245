#include "BackgroundThreads.hpp"

#include <system_error>

namespace platform {

BackgroundThreads::~BackgroundThreads()
{
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
}

void BackgroundThreads::async(Work work)
{
    const auto unit = [this, work] { (void)sys::guarded("a background unit", report_, work); };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            threads_.emplace_back(unit);
            return;
        } catch (const std::system_error&) {
            // No thread to be had: fall through.
        }
    }
    // Late beats never: the unit runs on the caller's thread, which it
    // blocks, but every outcome still reaches whoever waits for it.
    unit();
}

} // namespace platform
