#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <systemd/sd-bus.h>

#include "Connection.hpp"

namespace platform::dbus {

// The server's signals about one notification. Only signals that come from
// that server's unique name and carry that notification's id are passed on;
// servers that broadcast would otherwise hand us other applications' clicks.
class NotificationSignals {
public:
    struct Handlers {
        std::function<void(const std::string& actionKey)> actionInvoked;
        std::function<void(const std::string& token)> activationToken;
        std::function<void(std::uint32_t reason)> closed;
        // The server left the bus: its notifications are gone.
        std::function<void()> serverVanished;
    };

    // Subscribes before the notification exists, so that no signal can
    // outrun the subscription; `watch` fixes the server and id afterwards.
    NotificationSignals(sd_bus* bus, Handlers handlers);
    bool subscribed() const noexcept { return subscribed_; }

    // Starts passing on signals for notification `id` from `server`.
    bool watch(const std::string& server, std::uint32_t id);

private:
    static int onActionInvoked(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onActivationToken(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onClosed(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    bool fromWatched(sd_bus_message* message, std::uint32_t id) const;

    sd_bus* bus_;
    Handlers handlers_;
    Slot actionSlot_;
    Slot tokenSlot_;
    Slot closedSlot_;
    Slot ownerSlot_;
    std::string server_;
    std::uint32_t id_ = 0;
    bool watching_ = false;
    bool subscribed_ = false;
};

} // namespace platform::dbus
