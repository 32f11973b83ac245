/*
 * Turns signals from the notification server and the bus driver into calls on a set of handlers.
 * The constructor queues up to four match rules without waiting; their answers arrive through
 * onInstalled, which counts them down and reports once whether all took hold. Each signal is
 * parsed by its own static callback, which finds the object through the userdata pointer, so the
 * object must stay at its address while the slots live.
 */
#include "NotificationSignals.hpp"

#include <string>

#include "NotificationServer.hpp"

namespace bus {
namespace {

constexpr const char* busDriver = "org.freedesktop.DBus";

} // namespace

NotificationSignals::NotificationSignals(sd_bus* bus, Handlers handlers) : bus_(bus), handlers_(std::move(handlers))
{
    slots_[0] = subscribe(nullptr, notificationsPath, notificationsInterface, "ActionInvoked",
                          &NotificationSignals::onActionInvoked);
    slots_[1] = subscribe(nullptr, notificationsPath, notificationsInterface, "ActivationToken",
                          &NotificationSignals::onActivationToken);
    slots_[2] = subscribe(nullptr, notificationsPath, notificationsInterface, "NotificationClosed",
                          &NotificationSignals::onClosed);
    slots_[3] = subscribe(busDriver, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                          &NotificationSignals::onOwnerChanged, notificationsService);
    // With no rule queued no answer will come, so the failure is reported from here; otherwise the
    // last answer reports. Answers are handled only when the bus is processed, so the count is
    // complete by then.
    if (pending_ == 0 && handlers_.installed) handlers_.installed(!failed_);
}

Slot NotificationSignals::subscribe(const char* sender, const char* path, const char* interface, const char* member,
                                    sd_bus_message_handler_t handler, const char* firstArgument)
{
    std::string rule = "type='signal',path='" + std::string(path) + "',interface='" + interface + "',member='" +
                       member + "'";
    // Without a sender in the rule, a matching signal from any peer gets through; the sender
    // handed to the handlers is what tells them apart.
    if (sender != nullptr) rule += ",sender='" + std::string(sender) + "'";
    if (firstArgument != nullptr) rule += ",arg0='" + std::string(firstArgument) + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus_, &slot, rule.c_str(), handler, &NotificationSignals::onInstalled, this) < 0) {
        failed_ = true;
        return nullptr;
    }
    ++pending_;
    return Slot(slot);
}

int NotificationSignals::onInstalled(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    return guarded("the signal subscriptions' answer", [&] {
        if (sd_bus_message_is_method_error(message, nullptr)) self->failed_ = true;
        // One refusal is remembered to the end: with four rules pending, the first three answers
        // only count down and the fourth calls installed(false).
        if (--self->pending_ != 0 || !self->handlers_.installed) return;
        self->handlers_.installed(!self->failed_);
    });
}

namespace {

std::string senderOf(sd_bus_message* message)
{
    const char* sender = sd_bus_message_get_sender(message);
    return sender != nullptr ? sender : "";
}

} // namespace

int NotificationSignals::onActionInvoked(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    return guarded("the server's ActionInvoked", [&] {
        std::uint32_t id = 0;
        const char* key = nullptr;
        // The key points into the message and lasts only as long as it does. A malformed signal is
        // dropped.
        if (sd_bus_message_read(message, "us", &id, &key) < 0 || !self->handlers_.actionInvoked) return;
        self->handlers_.actionInvoked(senderOf(message), id, key);
    });
}

int NotificationSignals::onActivationToken(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    return guarded("the server's ActivationToken", [&] {
        std::uint32_t id = 0;
        const char* token = nullptr;
        if (sd_bus_message_read(message, "us", &id, &token) < 0 || !self->handlers_.activationToken) return;
        self->handlers_.activationToken(senderOf(message), id, token);
    });
}

int NotificationSignals::onClosed(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    return guarded("the server's NotificationClosed", [&] {
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        // Both numbers are read to match the signature, but the reason is not passed on.
        if (sd_bus_message_read(message, "uu", &id, &reason) < 0 || !self->handlers_.closed) return;
        self->handlers_.closed(senderOf(message), id);
    });
}

int NotificationSignals::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    return guarded("the server's change of owner", [&] {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // Only the bus itself says who owns a name. The match's sender does not
        // filter a signal addressed to this connection: any peer can send one.
        if (senderOf(message) != busDriver) return;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 ||
            std::string(name) != notificationsService || !self->handlers_.ownerChanged)
            return;
        // Runs for arrivals as well as departures: when a server takes a free name the old owner
        // is an empty string, and when :1.42 leaves it is ":1.42".
        self->handlers_.ownerChanged(oldOwner != nullptr ? oldOwner : "");
    });
}

} // namespace bus
