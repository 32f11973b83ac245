// The queue of clicks: one that does not answer holds up no other terminal's
// click and not the end; per terminal, only the newest waits.
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/focus/FocusQueue.hpp"

namespace host {

namespace {

using namespace std::chrono_literals;

// Work that waits as a step on a peer that never answers would: until its
// deadline or the stop.
void neverAnswered(const sys::Deadline& deadline)
{
    // The wake-up time is the clock's largest value, so it cannot end the pause; what is left to
    // end it is the deadline, by its time or by a stop.
    sys::pause(sys::Deadline::Clock::time_point::max(), deadline);
}

// The log that callbacks write to while the test's own thread reads it. Both sides take the mutex,
// and the order of entries is what the tests compare.
class Record {
public:
    void add(std::string what)
    {
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(what));
    }
    // Returns a copy made under the lock, so the caller can compare it while callbacks go on
    // adding.
    std::vector<std::string> entries()
    {
        const std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

} // namespace

// The first click blocks for as long as its deadline allows, and a click for a different terminal
// must still finish meanwhile.
TEST(FocusQueue, AClickThatIsNotAnsweredHoldsUpNoOtherTerminal)
{
    // The promises stand outside the queue's block because the callbacks hold them by reference
    // and may set them while the queue is ending.
    std::promise<void> stuckStarted;
    std::promise<void> otherDone;
    std::promise<void> stuckEnded;
    {
        // With a bound of an hour, a timeout cannot be what frees the stuck click during the test.
        FocusQueue queue(4, 8, 1h);
        queue.post(
            "tmux /hung",
            [&](const sys::Deadline& deadline) {
                stuckStarted.set_value();
                neverAnswered(deadline);
                stuckEnded.set_value();
            },
            [](const std::string&) {});
        // Makes sure the first click is already running, so the second post really meets a blocked
        // terminal and not an idle queue.
        stuckStarted.get_future().wait();
        queue.post("terminal 42", [&](const sys::Deadline&) { otherDone.set_value(); }, [](const std::string&) {});
        otherDone.get_future().wait();
        // A wait of zero only polls: timeout here means the stuck click is still going after the
        // other one finished.
        EXPECT_EQ(stuckEnded.get_future().wait_for(0s), std::future_status::timeout);
        // Ending the queue stops the stuck click instead of waiting an hour for it.
    }
}

// The first click is held open while two more arrive for its terminal: the third takes the place
// of the second, but not of the first, which already runs.
TEST(FocusQueue, PerTerminalOnlyTheNewestClickWaits)
{
    Record record;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> firstStarted;
    std::promise<void> lastDone;
    {
        FocusQueue queue(4, 8, 1h);
        queue.post(
            "kitty unix:/k",
            [&](const sys::Deadline&) {
                firstStarted.set_value();
                released.wait();
                record.add("first ran");
            },
            [&](const std::string& why) { record.add("first dropped: " + why); });
        // Without this wait the first click might itself still be waiting and be replaced by the
        // second.
        firstStarted.get_future().wait();
        for (const char* name : {"second", "third"}) {
            queue.post(
                "kitty unix:/k",
                [&record, &lastDone, name](const sys::Deadline&) {
                    // Recorded before the promise is set, so the entry is there once the test sees
                    // lastDone.
                    record.add(std::string(name) + " ran");
                    if (std::string(name) == "third") lastDone.set_value();
                },
                [&record, name](const std::string& why) { record.add(std::string(name) + " dropped: " + why); });
        }
        // Released only after both posts, which puts the drop of the second click ahead of the
        // first one's entry.
        release.set_value();
        // The block must not end earlier: a queue that ends drops the clicks still waiting, and
        // the third would not run.
        lastDone.get_future().wait();
    }
    EXPECT_EQ(record.entries(),
              (std::vector<std::string>{"second dropped: a newer click for the same terminal came while this one waited",
                                        "first ran", "third ran"}));
}

// One click may run and two may wait: a runs, b and c take the two places, and d is the one
// refused.
TEST(FocusQueue, RefusesClicksBeyondItsWaitingRoomAndStopsTheRunningOnes)
{
    Record record;
    std::promise<void> started;
    {
        FocusQueue queue(1, 2, 1h);
        queue.post(
            "a",
            [&](const sys::Deadline& deadline) {
                started.set_value();
                neverAnswered(deadline);
                // Tells the two ways out of the pause apart, so the test notices if a ended by its
                // time and not by the stop.
                record.add(deadline.stopped() ? "a stopped" : "a timed out");
            },
            [&](const std::string& why) { record.add("a dropped: " + why); });
        // Until a runs it could itself take one of the two waiting places, and c would be refused
        // instead of d.
        started.get_future().wait();
        for (const char* name : {"b", "c", "d"})
            queue.post(
                name, [&record, name](const sys::Deadline&) { record.add(std::string(name) + " ran"); },
                [&record, name](const std::string& why) { record.add(std::string(name) + " dropped: " + why); });
        // Read straight after the posts, with a still blocked, so the refusal has to be reported
        // without waiting for the running click.
        EXPECT_EQ(record.entries(),
                  (std::vector<std::string>{"d dropped: too many clicks waiting; this one is not acted on"}));
    }
    // b and c were waiting when the queue ended: dropped silently, never run.
    EXPECT_EQ(record.entries(), (std::vector<std::string>{"d dropped: too many clicks waiting; this one is not acted on",
                                                          "a stopped"}));
}

// Suppose the first click runs from 0 to 50 ms. A bound counted from the start of the second gives
// a deadline at 100 ms or later, 50 ms past the first one's end; counted from posting, the
// difference would be near zero.
TEST(FocusQueue, EachClickGetsItsOwnDeadline)
{
    constexpr auto bound = 50ms;
    std::promise<void> firstStarted;
    std::promise<sys::Deadline::Clock::time_point> firstEnded;
    std::promise<sys::Deadline::Clock::time_point> secondDeadline;
    {
        FocusQueue queue(1, 8, bound);
        queue.post(
            "a",
            [&](const sys::Deadline& deadline) {
                firstStarted.set_value();
                neverAnswered(deadline);
                // Taken after the pause, while this click still occupies the only runner, so the
                // second cannot have started before this moment.
                firstEnded.set_value(sys::Deadline::Clock::now());
            },
            [](const std::string&) {});
        firstStarted.get_future().wait();
        // It waits behind the first click: its bound starts when it runs.
        queue.post(
            "a", [&](const sys::Deadline& deadline) { secondDeadline.set_value(deadline.at); },
            [](const std::string&) {});
        const auto ended = firstEnded.get_future().get();
        EXPECT_GE(secondDeadline.get_future().get() - ended, bound);
    }
}

} // namespace host
