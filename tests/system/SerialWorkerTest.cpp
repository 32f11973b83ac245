// The host's worker threads: a unit of work that throws ends neither the
// thread nor the process; its failure handler is told, and later work runs.
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/SerialWorker.hpp"

namespace sys {

namespace {

TEST(SerialWorker, WorkThatThrowsIsHandedToItsFailureAndLaterWorkStillRuns)
{
    std::vector<std::string> seen;
    std::promise<void> finished;
    {
        SerialWorker worker(8);
        const auto note = [&](const char*, const char* what) { seen.emplace_back(what); };
        ASSERT_TRUE(worker.post([] { throw std::runtime_error("no randomness"); }, note));
        ASSERT_TRUE(worker.post([] { throw 7; }, note));
        // A failure handler that throws as well does not end the thread either.
        ASSERT_TRUE(worker.post([] { throw std::runtime_error("first"); },
                                [](const char*, const char*) { throw std::runtime_error("second"); }));
        ASSERT_TRUE(worker.post([] { throw std::runtime_error("nobody told"); }, {}));
        ASSERT_TRUE(worker.post([&] {
            seen.emplace_back("ran");
            finished.set_value();
        }, note));
        ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"no randomness", "unknown exception", "ran"}));
}

} // namespace

} // namespace sys
