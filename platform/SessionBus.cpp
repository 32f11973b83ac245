/*
 * Opens the connection on first use and lets the event loop drive it. Before each wait the prepare
 * callback hands the loop the events and timeout the connection wants; the descriptor and timer
 * callbacks then both run process(), which dispatches until nothing is left.
 */
#include "SessionBus.hpp"

#include <cstdlib>
#include <ctime>
#include <system_error>

namespace platform {
namespace {

using namespace std::chrono_literals;

// sd-bus gives its timeouts on the monotonic clock, in microseconds.
std::chrono::microseconds untilMonotonic(std::uint64_t when)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t current = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                  static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    return when > current ? std::chrono::microseconds(when - current) : 0us;
}

} // namespace

sd_bus* SessionBus::get()
{
    if (!tried_) {
        // Set before the attempt, so a failed open is not retried and later calls return null.
        tried_ = true;
        bus_ = dbus::openSessionBus();
        if (bus_) {
            try {
                io_ = loop_.addIo(sd_bus_get_fd(bus_.get()), 0, [this](std::uint32_t) { process(); });
                timer_ = loop_.addTimer(0us, [this] { process(); });
                prepare_ = loop_.addPrepare([this] { prepare(); });
            } catch (const std::system_error&) {
                // The sources go before the connection, because their callbacks use bus_.
                prepare_ = sys::EventSource();
                timer_ = sys::EventSource();
                io_ = sys::EventSource();
                bus_.reset();
            }
        }
    }
    return bus_.get();
}

void SessionBus::process()
{
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
    // Past this line the connection is closed, so its sources are disabled and the loop stops
    // waking for them.
    if (sd_bus_is_open(bus_.get()) > 0) return;
    prepare_.disable();
    timer_.disable();
    io_.disable();
    if (disconnect_ == Disconnect::endLoop) loop_.exit(EXIT_FAILURE);
}

void SessionBus::prepare()
{
    const int events = sd_bus_get_events(bus_.get());
    if (events >= 0) io_.setIoEvents(static_cast<std::uint32_t>(events));
    std::uint64_t timeout = 0;
    // A bus with messages already read wants its turn at once (a timeout of 0).
    if (sd_bus_get_timeout(bus_.get(), &timeout) < 0 || timeout == UINT64_MAX)
        timer_.disable();
    else
        timer_.rearm(untilMonotonic(timeout));
}

} // namespace platform
