/*
 * Checks a bounded memory that maps notification ids to the runtime each came from. Entries arrive
 * through remember and leave in three ways: pushed out as the oldest once the capacity is passed,
 * dropped singly by forget, or dropped together by forgetRuntime. The last can take a moment in
 * time, and then spares entries remembered after it. Each test builds its own registry with a
 * small capacity, so evictions can be traced by hand.
 */
#include <string>

#include <gtest/gtest.h>

#include "host/requests/NotificationRegistry.hpp"

namespace host {

namespace {

TEST(NotificationRegistry, RemembersTheRuntimeOfEachNotification)
{
    NotificationRegistry registry(8);
    registry.remember("n1", "r1");
    registry.remember("n2", "r2");
    EXPECT_EQ(registry.runtimeOf("n1"), "r1");
    EXPECT_EQ(registry.runtimeOf("n2"), "r2");
    // An id that was not remembered gives nothing, not an empty runtime.
    EXPECT_FALSE(registry.runtimeOf("n3"));
}

TEST(NotificationRegistry, ForgetsTheOldestBeyondItsCapacity)
{
    NotificationRegistry registry(3);
    // With room for three, n4 pushes out n1 and n5 pushes out n2, which leaves n3, n4 and n5.
    for (int i = 1; i <= 5; ++i) registry.remember("n" + std::to_string(i), "r");
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_FALSE(registry.runtimeOf("n1"));
    EXPECT_FALSE(registry.runtimeOf("n2"));
    EXPECT_TRUE(registry.runtimeOf("n3"));
    EXPECT_TRUE(registry.runtimeOf("n5"));
}

TEST(NotificationRegistry, ARepeatedIdIsOneEntry)
{
    NotificationRegistry registry(2);
    registry.remember("n1", "r1");
    // The second call overwrites the runtime in place. Were it counted as another entry, n2 would
    // exceed the capacity of two and push one out.
    registry.remember("n1", "r2");
    registry.remember("n2", "r");
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry.runtimeOf("n1"), "r2");
}

TEST(NotificationRegistry, AForgottenNotificationLeavesRoomForOthers)
{
    NotificationRegistry registry(2);
    registry.remember("n1", "r1");
    registry.remember("n2", "r2");
    registry.forget("n1");
    // Forgetting an id the registry does not hold changes nothing.
    registry.forget("unknown");
    EXPECT_FALSE(registry.runtimeOf("n1"));
    EXPECT_FALSE(registry.contextOf("n1"));
    registry.remember("n3", "r3");
    // n2 stays: the forgotten entry no longer counts against the capacity.
    EXPECT_EQ(registry.runtimeOf("n2"), "r2");
    EXPECT_EQ(registry.runtimeOf("n3"), "r3");
    EXPECT_EQ(registry.size(), 2u);
}

TEST(NotificationRegistry, ANewerNotificationOfARuntimeReplacesItsOlderOnes)
{
    NotificationRegistry registry(3);
    registry.remember("a1", "ra");
    registry.remember("b1", "rb");
    registry.remember("a2", "ra");
    // Drops a1 and a2 in one call though b1 was remembered between them. Then a3 joins b1, and c1
    // still fits as the third entry.
    registry.forgetRuntime("ra");
    registry.remember("a3", "ra");
    EXPECT_FALSE(registry.runtimeOf("a1"));
    EXPECT_FALSE(registry.runtimeOf("a2"));
    EXPECT_EQ(registry.runtimeOf("a3"), "ra");
    EXPECT_EQ(registry.runtimeOf("b1"), "rb");
    // The forgotten ones left room: nothing else was pushed out.
    registry.remember("c1", "rc");
    EXPECT_EQ(registry.size(), 3u);
}

TEST(NotificationRegistry, OneShownWhileANewerWasOnItsWayMayBeTheOneThatStayed)
{
    using Clock = NotificationRegistry::Clock;
    // The times are passed in explicitly, so the order of events does not depend on how fast the
    // test runs.
    NotificationRegistry registry(8);
    const Clock::time_point start = Clock::now();
    registry.remember("a1", "ra", {}, start);
    // a2 and a3 were asked for together: whichever the keeper took last stays.
    const Clock::time_point a3Accepted = start + std::chrono::milliseconds(1);
    registry.remember("a2", "ra", {}, start + std::chrono::milliseconds(2));
    // The cut is at 1 ms: a1, remembered at 0 ms, goes, while a2, remembered at 2 ms, stays
    // although it belongs to the same runtime.
    registry.forgetRuntime("ra", a3Accepted);
    registry.remember("a3", "ra", {}, start + std::chrono::milliseconds(3));
    EXPECT_FALSE(registry.runtimeOf("a1"));
    EXPECT_EQ(registry.runtimeOf("a2"), "ra");
    EXPECT_EQ(registry.runtimeOf("a3"), "ra");
    // One asked for after both were shown replaces both.
    registry.forgetRuntime("ra", start + std::chrono::milliseconds(4));
    // The cut at 4 ms lies after both entries (2 ms and 3 ms), so neither is spared.
    EXPECT_FALSE(registry.runtimeOf("a2"));
    EXPECT_FALSE(registry.runtimeOf("a3"));
}

} // namespace

} // namespace host
