#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <systemd/sd-bus.h>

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

// The body of an sd-bus callback. sd-bus calls back from C frames that an
// exception must not unwind through: one that escapes `work` is dropped, and
// the process carries on with the bus.
template <typename Work> int guarded(Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
    } catch (...) {
    }
    return 0;
}

} // namespace bus
