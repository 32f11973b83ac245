/*
 * Checks a loop that runs queued and delayed work on the thread calling run(), and a pool that
 * runs units on background threads. In the loop tests a queued unit calls exit(), and run() blocks
 * the test until then, so results captured by reference are read after it returns. Several pool
 * tests instead put the queue in an inner scope: its destructor finishes the units handed over and
 * joins the threads, after which plain variables can be read without a lock.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/BackgroundThreads.hpp"
#include "platform/LoopMainQueue.hpp"

namespace {

using Clock = std::chrono::steady_clock;

TEST(LoopMainQueue, RunsMainQueueWorkInSubmissionOrder)
{
    platform::LoopMainQueue loop;
    std::vector<int> order;
    // Work handed over before run() is kept until the loop starts. Each unit copies i, since the
    // loop variable is gone by then.
    for (int i = 0; i < 5; ++i) loop.async([&order, i] { order.push_back(i); });
    loop.async([&] { loop.exit(0); });
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(LoopMainQueue, WorkPostedFromOtherThreadsRunsOnTheLoopThreadInEachThreadsOrder)
{
    platform::LoopMainQueue loop;
    constexpr int threads = 4;
    constexpr int perThread = 200;
    // Neither this nor the flag below is locked: they are touched only by units on the loop
    // thread, and by the test once run() has returned.
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> done{0};
    bool allOnLoopThread = true;
    const auto loopThread = std::this_thread::get_id();

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                loop.async([&, t, i] {
                    allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
                    seen[t].push_back(i);
                    // The last of the 4 * 200 = 800 units ends the loop, whichever thread posted
                    // it, so run() cannot return with units still uncounted.
                    if (++done == threads * perThread) loop.exit(0);
                });
            }
        });
    }
    loop.run();
    for (auto& poster : posters) poster.join();

    EXPECT_TRUE(allOnLoopThread);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
        // Order is promised only within one poster; how the four interleave is left open.
        for (int i = 0; i < perThread; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

TEST(LoopMainQueue, DelayedWorkRunsNoEarlierThanItsDeadlineAndInDeadlineOrder)
{
    platform::LoopMainQueue loop;
    std::vector<int> order;
    // Taken before the timers are set, so the measured span can't come out shorter than the delay
    // itself.
    const auto start = Clock::now();
    Clock::time_point ranLate{};
    // The latest deadline is set first and the immediate work last, so running in submission order
    // would give 2, 1, 0.
    loop.asyncAfter(platform::Seconds(0.12), [&] {
        order.push_back(2);
        ranLate = Clock::now();
        loop.exit(0);
    });
    loop.asyncAfter(platform::Seconds(0.03), [&] { order.push_back(1); });
    loop.async([&] { order.push_back(0); });
    loop.run();

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Only the lower bound is checked, because a busy machine may run the work late.
    EXPECT_GE(ranLate - start, std::chrono::milliseconds(120));
}

TEST(LoopMainQueue, DelayedWorkFromAnotherThreadRunsOnTheLoopThread)
{
    platform::LoopMainQueue loop;
    const auto loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::thread poster([&] { loop.asyncAfter(platform::Seconds(0.01), [&] {
        ranOn = std::this_thread::get_id();
        loop.exit(0);
    }); });
    loop.run();
    poster.join();
    EXPECT_EQ(ranOn, loopThread);
}

TEST(LoopMainQueue, ManyOneShotTimersFireOnceEach)
{
    platform::LoopMainQueue loop;
    int fired = 0;
    // The delays cycle through 0, 1, 2, 3 and 4 ms, twenty timers each, so many share nearly the
    // same deadline. The exit at 50 ms comes after them all, and a timer that fired twice would
    // push the count past 100.
    for (int i = 0; i < 100; ++i) loop.asyncAfter(platform::Seconds(0.001 * (i % 5)), [&] { ++fired; });
    loop.asyncAfter(platform::Seconds(0.05), [&] { loop.exit(0); });
    loop.run();
    EXPECT_EQ(fired, 100);
}

TEST(LoopMainQueue, PendingTimersAreReleasedWithTheLoop)
{
    auto owned = std::make_shared<int>(7);
    {
        platform::LoopMainQueue loop;
        loop.asyncAfter(platform::Seconds(3600), [owned] {});
        // One reference is the test's and the other is in the pending unit, which is an hour away
        // and so goes with the loop without having run.
        EXPECT_EQ(owned.use_count(), 2);
    }
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(BackgroundThreads, RunsWorkOffTheCallingThreadAndJoinsOnDestruction)
{
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    {
        platform::BackgroundThreads queue;
        for (int i = 0; i < 8; ++i) {
            queue.async([&] {
                // The pause keeps units unfinished when the destructor starts, so a count of 8
                // shows that it waited for them.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard<std::mutex> lock(mutex);
                threads.push_back(std::this_thread::get_id());
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 8);
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A thread whose unit returned takes the next one, and units handed to
// waiting threads still run when the queue goes.
TEST(BackgroundThreads, AThreadWhoseUnitReturnedTakesTheNext)
{
    std::atomic<int> ran{0};
    bool reused = false;
    {
        platform::BackgroundThreads queue;
        std::vector<std::thread::id> seen;
        // A unit posted before the last one's thread is back to waiting gets
        // a thread of its own; one of these finds a thread waiting.
        for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::promise<std::thread::id> ranOn;
            queue.async([&ranOn] { ranOn.set_value(std::this_thread::get_id()); });
            const std::thread::id id = ranOn.get_future().get();
            // Looked up before this id is added, or it would always find itself.
            reused = std::find(seen.begin(), seen.end(), id) != seen.end();
            seen.push_back(id);
        }
        // Posted just before the queue goes out of scope, so the destructor has to see all sixteen
        // run.
        for (int i = 0; i < 16; ++i) queue.async([&ran] { ++ran; });
    }
    EXPECT_TRUE(reused);
    EXPECT_EQ(ran.load(), 16);
}

// A unit posted while another blocks runs beside it, on a thread of its own,
// also once earlier units have left threads waiting for work.
TEST(BackgroundThreads, AUnitNeverWaitsForAnotherThatBlocks)
{
    platform::BackgroundThreads queue;
    for (int round = 0; round < 3; ++round) {
        std::promise<void> released;
        std::shared_future<void> release = released.get_future().share();
        std::promise<void> blockedRan;
        std::promise<void> secondRan;
        queue.async([release, &blockedRan] {
            blockedRan.set_value();
            release.wait();
        });
        // Waits until the first unit is really running and about to block; otherwise the second
        // could simply have gone first.
        blockedRan.get_future().wait();
        queue.async([&secondRan] { secondRan.set_value(); });
        // The time limit turns a unit stuck behind the blocked one into a failed check instead of
        // a test that hangs.
        const bool second = secondRan.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        released.set_value();
        ASSERT_TRUE(second) << "round " << round;
    }
}

// A unit that throws ends neither its thread's neighbours nor the process:
// the report hears why, on the unit's thread, and later units still run.
TEST(BackgroundThreads, AUnitThatThrowsIsReportedWithItsReason)
{
    // Declared ahead of the queue so that they outlive its threads. The lock is needed because two
    // units may report at once from different threads.
    std::mutex mutex;
    std::vector<std::string> reports;
    std::promise<void> laterRan;
    {
        platform::BackgroundThreads queue([&](const char* where, const char* what) {
            const std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(std::string(where) + ": " + what);
        });
        queue.async([] { throw std::runtime_error("the keeper is gone"); });
        // An int carries no what(), so the report falls back to a fixed text.
        queue.async([] { throw 7; });
        queue.async([&laterRan] { laterRan.set_value(); });
        EXPECT_EQ(laterRan.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    // The two reports may arrive in either order, so they are sorted before comparing.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{"a background unit: the keeper is gone",
                                                 "a background unit: unknown exception"}));
}

} // namespace
