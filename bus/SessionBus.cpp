#include "SessionBus.hpp"

#include <cstdlib>
#include <system_error>

namespace bus {
namespace {

using namespace std::chrono_literals;

// sd-bus gives its timeouts on the monotonic clock, the steady clock's, in
// microseconds.
std::chrono::microseconds untilMonotonic(std::uint64_t when)
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const auto due = std::chrono::microseconds(when);
    return due > now ? due - now : 0us;
}

} // namespace

sd_bus* SessionBus::get()
{
    if (!tried_) {
        tried_ = true;
        bus_ = bus::openSessionBus();
        if (bus_) {
            try {
                io_ = loop_.addIo(sd_bus_get_fd(bus_.get()), 0, [this](std::uint32_t) { process(); });
                timer_ = loop_.addTimer(0us, [this] { process(); });
                prepare_ = loop_.addPrepare([this] { prepare(); });
            } catch (const std::system_error&) {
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
    // What a callback throws is the loop's to report, as its own handlers' is.
    const CallbackReport report(loop_.failureReport());
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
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

} // namespace bus
