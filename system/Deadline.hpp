#pragma once

#include <chrono>
#include <span>

#include <poll.h>

#include "UniqueFd.hpp"

namespace sys {

// Tells blocking work on worker threads to end early, from any thread; it
// stays told. Its descriptor turns readable then, so a wait can watch it
// beside what it waits for.
class StopSignal {
public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise() noexcept;
    bool raised() const noexcept;
    int descriptor() const noexcept { return event_.get(); }

private:
    UniqueFd event_;
};

// When blocking work must be over, and what can end it before then.
struct Deadline {
    using Clock = std::chrono::steady_clock;

    Clock::time_point at;
    const StopSignal* stop = nullptr;

    static Deadline after(std::chrono::milliseconds bound, const StopSignal* stop = nullptr)
    {
        return {Clock::now() + bound, stop};
    }
    // What is left, never negative.
    std::chrono::milliseconds left() const noexcept;
    bool stopped() const noexcept { return stop != nullptr && stop->raised(); }
    // Passed, or stopped.
    bool over() const noexcept { return stopped() || left().count() == 0; }
};

enum class Readiness { ready, timedOut, stopped, failed };

// Waits until `descriptor` reports one of `events` (poll(2) bits; errors and
// hang-ups count as ready), the deadline passes or its stop is raised.
// `until`, when earlier, ends this wait alone (as timedOut).
Readiness waitFor(int descriptor, short events, const Deadline& deadline,
                  Deadline::Clock::time_point until = Deadline::Clock::time_point::max());

// The same for several descriptors at once: ready when any is, with each
// one's `revents` filled in.
Readiness waitForAny(std::span<pollfd> watched, const Deadline& deadline,
                     Deadline::Clock::time_point until = Deadline::Clock::time_point::max());

// Sleeps until `until` or the deadline, whichever is first; false when the
// deadline passed or its stop was raised.
bool pause(Deadline::Clock::time_point until, const Deadline& deadline);

} // namespace sys
