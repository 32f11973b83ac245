#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <systemd/sd-bus.h>

#include "system/Guard.hpp"

namespace bus {

struct BusRelease {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
struct MessageRelease {
    void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
struct SlotRelease {
    void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};

using Bus = std::unique_ptr<sd_bus, BusRelease>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageRelease>;
using Slot = std::unique_ptr<sd_bus_slot, SlotRelease>;

// Owns an sd_bus_error and frees it on every path.
class CallError {
public:
    CallError() = default;
    ~CallError() { sd_bus_error_free(&error_); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    sd_bus_error* get() noexcept { return &error_; }
    std::string describe(int result) const;

private:
    // Zeroed, as SD_BUS_ERROR_NULL makes it; that macro is a C compound literal.
    sd_bus_error error_{};
};

// The user's session bus: $DBUS_SESSION_BUS_ADDRESS when set, else
// $XDG_RUNTIME_DIR/bus. Null when there is none to connect to.
Bus openSessionBus();

// The address sd-bus connects to: $DBUS_SESSION_BUS_ADDRESS, else the bus
// socket in $XDG_RUNTIME_DIR. Nothing when neither is set.
std::optional<std::string> sessionBusAddress();

// A method call built by the caller, sent with a reply timeout.
MessagePtr newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                         const char* member);

std::uint64_t microseconds(std::chrono::duration<double> duration);

// Where sd-bus callbacks on this thread report what they catch, while this
// is in scope: whoever runs the connection (sd_bus_process) sets it around
// the run, so the failure reaches that loop's or that worker's report. Out of
// every scope, a callback's failure is dropped.
class CallbackReport {
public:
    explicit CallbackReport(const sys::FailureReport& report) noexcept;
    ~CallbackReport();
    CallbackReport(const CallbackReport&) = delete;
    CallbackReport& operator=(const CallbackReport&) = delete;

    // The report in force on this thread; an empty one out of every scope.
    static const sys::FailureReport& current() noexcept;

private:
    const sys::FailureReport* previous_;
};

// The body of an sd-bus callback, `where` naming it. sd-bus calls back from
// C frames that an exception must not unwind through: what escapes `work`
// goes, with its reason, to the CallbackReport in force, and the callback
// returns what `work` returned, or 0.
template <typename Work> int guarded(const char* where, Work&& work) noexcept
{
    int result = 0;
    (void)sys::guarded(where, CallbackReport::current(), [&] {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>)
            work();
        else
            result = work();
    });
    return result;
}

} // namespace bus
