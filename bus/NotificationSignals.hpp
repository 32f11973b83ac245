#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <systemd/sd-bus.h>

#include "Connection.hpp"

namespace bus {

// The notification server's signals, for every notification of this
// connection, with the sender's unique name so that the receiver can check
// which server a signal came from: servers that broadcast would otherwise
// hand us other applications' clicks.
class NotificationSignals {
public:
    struct Handlers {
        std::function<void(const std::string& sender, std::uint32_t id, const std::string& actionKey)> actionInvoked;
        std::function<void(const std::string& sender, std::uint32_t id, const std::string& token)> activationToken;
        std::function<void(const std::string& sender, std::uint32_t id)> closed;
        // org.freedesktop.Notifications changed hands; `previous` (empty when
        // it had none) is gone, and so are its notifications.
        std::function<void(const std::string& previous)> ownerChanged;
        // Once, when the bus has answered every subscription.
        std::function<void(bool subscribed)> installed;
    };

    // Sends the subscriptions without waiting: they reach the bus before any
    // call sent after them, so no signal can outrun them.
    NotificationSignals(sd_bus* bus, Handlers handlers);
    NotificationSignals(const NotificationSignals&) = delete;
    NotificationSignals& operator=(const NotificationSignals&) = delete;

private:
    static int onActionInvoked(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onActivationToken(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onClosed(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onInstalled(sd_bus_message* message, void* userdata, sd_bus_error* error);
    Slot subscribe(const char* sender, const char* path, const char* interface, const char* member,
                   sd_bus_message_handler_t handler, const char* firstArgument = nullptr);

    sd_bus* bus_;
    Handlers handlers_;
    Slot slots_[4];
    int pending_ = 0;
    bool failed_ = false;
};

} // namespace bus
