#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <systemd/sd-bus.h>

#include "Connection.hpp"
#include "system/Deadline.hpp"

namespace bus {

// A session-bus connection of its own for one worker thread, on which every
// wait ends at a deadline or when its stop is raised: a bus that accepts and
// never answers holds no thread past it. Not for the event loop's thread.
class BoundedBus {
public:
    // Connects; nothing is awaited yet. Empty, with `why`, when there is no bus.
    static std::optional<BoundedBus> open(std::string& why);
    // The same on the system bus (the login manager's).
    static std::optional<BoundedBus> openSystem(std::string& why);
    // The same for a connection that is to become a monitor (BecomeMonitor).
    static std::optional<BoundedBus> openMonitor(std::string& why);

    struct Reply {
        MessagePtr message;   // the method return, when there is one
        std::string errorName; // the D-Bus error, or empty
        std::string why;       // what went wrong, in words; empty on success
        bool cutOff = false;   // no answer by the deadline, or stopped

        explicit operator bool() const noexcept { return message != nullptr; }
    };
    // Sends `request` and waits for its answer until the deadline.
    Reply call(sd_bus_message* request, const sys::Deadline& deadline);
    // Handles incoming messages until `done()` holds; false when the deadline
    // came first or the connection failed. What a callback on this connection
    // threw is thrown from here, with its reason.
    bool runUntil(const std::function<bool()>& done, const sys::Deadline& deadline);
    // Our unique name, once the bus has answered our hello (by the deadline).
    std::optional<std::string> uniqueName(const sys::Deadline& deadline);

    sd_bus* get() const noexcept { return bus_.get(); }

private:
    // Closed without the flush that would wait, unbounded, for a bus that
    // never finished the handshake.
    struct Close {
        void operator()(sd_bus* bus) const noexcept { sd_bus_close_unref(bus); }
    };
    explicit BoundedBus(sd_bus* bus) : bus_(bus) {}

    std::unique_ptr<sd_bus, Close> bus_;
};

} // namespace bus
