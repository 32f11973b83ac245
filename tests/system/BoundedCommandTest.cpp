// A bounded command whose wait fails is not reported as out of time.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "system/BoundedCommand.hpp"

namespace {

using namespace std::chrono_literals;

// The program takes this process's descriptor limit below what poll needs
// for its three descriptors, then writes (so that a wait under way ends):
// the wait that follows fails (EINVAL) long before the deadline.
TEST(BoundedCommand, AWaitThatFailsIsAFailureNotATimeOut)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::string lower =
        "prlimit --pid " + std::to_string(::getpid()) + " --nofile=2:" + std::to_string(saved.rlim_max) +
        " && echo lowered && exec sleep 60";
    const sys::CommandResult result = sys::runBounded({"sh", "-c", lower}, sys::Deadline::after(60s));
    rlimit lowered{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_EQ(lowered.rlim_cur, 2u) << "the descriptor limit was not lowered: " << result.reason;
    EXPECT_EQ(result.ending, sys::CommandResult::Ending::failed) << result.reason;
    EXPECT_FALSE(result.cutOff());
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.reason.find("in time"), std::string::npos) << result.reason;
}

} // namespace
