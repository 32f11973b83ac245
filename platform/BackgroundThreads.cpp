#include "BackgroundThreads.hpp"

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
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(std::move(work));
}

} // namespace platform
