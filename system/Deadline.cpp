/*
 * Makes blocking waits that end on readiness, on time or on a stop raised by another thread. The
 * public waits all go through pollUntil, which adds the stop's descriptor to the caller's set, so
 * raising the stop wakes a poll already in progress. The eventfd behind the stop is written but
 * not read here, which is why it stays raised.
 */
#include "system/Deadline.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace sys {

namespace {

using Clock = Deadline::Clock;

int millisecondsUntil(Clock::time_point when)
{
    // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give poll a zero timeout and spin
    // until the end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap also keeps the count within int, however far off the end is.
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Polls `watched` and the stop signal until `until` or the deadline.
Readiness pollUntil(std::span<pollfd> watched, const Deadline& deadline, Clock::time_point until)
{
    constexpr std::size_t most = 8;
    // One slot is kept for the stop signal, so at most seven descriptors fit.
    if (watched.size() >= most) return Readiness::failed;
    pollfd all[most];
    for (;;) {
        if (deadline.stopped()) return Readiness::stopped;
        const Clock::time_point end = std::min(until, deadline.at);
        std::copy(watched.begin(), watched.end(), all);
        // poll ignores a negative descriptor, so without a stop this slot stays silent.
        all[watched.size()] = {deadline.stop ? deadline.stop->descriptor() : -1, POLLIN, 0};
        const int ready = ::poll(all, static_cast<nfds_t>(watched.size() + 1), millisecondsUntil(end));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Readiness::failed;
        }
        // The stop wins over descriptors that became ready in the same poll, and the caller's
        // `revents` are then left as they were.
        if (all[watched.size()].revents != 0) return Readiness::stopped;
        bool any = false;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            watched[i].revents = all[i].revents;
            any = any || (watched[i].fd >= 0 && all[i].revents != 0);
        }
        if (any) return Readiness::ready;
        // poll waits at most a minute at a time; look again until the end.
        if (ready == 0 && Clock::now() >= end) return Readiness::timedOut;
    }
}

} // namespace

StopSignal::StopSignal() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!event_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void StopSignal::raise() noexcept
{
    const std::uint64_t one = 1;
    // Only a counter at its maximum refuses, and it is readable then anyway.
    (void)!::write(event_.get(), &one, sizeof one);
}

bool StopSignal::raised() const noexcept
{
    pollfd watched{event_.get(), POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0;
}

std::chrono::milliseconds Deadline::left() const noexcept
{
    // Rounding up keeps over() from reporting the deadline as passed while a fraction of a
    // millisecond remains.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

Readiness waitFor(int descriptor, short events, const Deadline& deadline, Clock::time_point until)
{
    pollfd watched{descriptor, events, 0};
    return pollUntil(std::span(&watched, 1), deadline, until);
}

Readiness waitForAny(std::span<pollfd> watched, const Deadline& deadline, Clock::time_point until)
{
    return pollUntil(watched, deadline, until);
}

bool pause(Clock::time_point until, const Deadline& deadline)
{
    const Readiness result = pollUntil({}, deadline, until);
    // timedOut covers both `until` and the deadline, so the clock is read again to tell which one
    // ended the sleep.
    return result == Readiness::timedOut && Clock::now() < deadline.at;
}

} // namespace sys
