#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "BoundedBus.hpp"
#include "Connection.hpp"
#include "system/Deadline.hpp"

// Watches the session bus as a monitor (org.freedesktop.DBus.Monitoring):
// one notification's way from its Notify call, found by its summary, to the
// server's id for it, its click and its closing. For the setup check's test:
// it sees what the keeper and the server say to each other without being
// either. Blocks; use it off any event loop.
namespace bus {

class NotificationWatch {
public:
    struct Event {
        enum class Kind { shown, clicked, closed, withdrawn } kind;
        std::uint32_t id = 0;
        // The action key of a click; the reason of a closing (1 expired,
        // 2 dismissed, 3 closed on request).
        std::string key;
        std::uint32_t reason = 0;
    };

    // Nothing, with `problem` set, when the bus refuses a monitor or does not
    // answer by the deadline.
    static std::unique_ptr<NotificationWatch> open(std::string& problem, const sys::Deadline& deadline);

    // The next event of the notification whose summary is `summary`, waiting
    // until `until`; nothing when none came by then.
    std::optional<Event> next(const std::string& summary, std::chrono::steady_clock::time_point until);

private:
    explicit NotificationWatch(BoundedBus bus) : bus_(std::move(bus)) {}
    std::optional<Event> consider(sd_bus_message* message, const std::string& summary);

    BoundedBus bus_;
    // The Notify call of that summary: who sent it, under which serial.
    std::string caller_;
    std::uint64_t callSerial_ = 0;
    std::optional<std::uint32_t> id_;
};

} // namespace bus
