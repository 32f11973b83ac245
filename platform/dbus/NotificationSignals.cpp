/*
 * Subscribes to the notification server's signals and passes those about one notification to the
 * handlers. The constructor adds the three signal matches; once Notify has returned, watch()
 * supplies the server and id that fromWatched() compares with every such signal. A fourth match,
 * added by watch(), follows the server's bus name and reports its disappearance. The static
 * callbacks get the object back through userdata, so it must keep its address while the slots
 * exist.
 */
#include "NotificationSignals.hpp"

#include "NotificationServer.hpp"

namespace platform::dbus {
namespace {

// The null sender matches any sender, since the server's unique name is not known yet;
// fromWatched() does that filtering later. A failed match gives a null slot.
Slot matchSignal(sd_bus* bus, const char* member, sd_bus_message_handler_t handler, void* userdata)
{
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, nullptr, notificationsPath, notificationsInterface, member, handler, userdata) < 0)
        return nullptr;
    return Slot(slot);
}

} // namespace

NotificationSignals::NotificationSignals(sd_bus* bus, Handlers handlers) : bus_(bus), handlers_(std::move(handlers))
{
    actionSlot_ = matchSignal(bus, "ActionInvoked", &NotificationSignals::onActionInvoked, this);
    tokenSlot_ = matchSignal(bus, "ActivationToken", &NotificationSignals::onActivationToken, this);
    closedSlot_ = matchSignal(bus, "NotificationClosed", &NotificationSignals::onClosed, this);
    // One failed match is enough to make subscribed() false.
    subscribed_ = actionSlot_ && tokenSlot_ && closedSlot_;
}

bool NotificationSignals::watch(const std::string& server, std::uint32_t id)
{
    server_ = server;
    id_ = id;
    watching_ = true;
    // The arg0 condition limits the bus daemon's broadcasts to this one name, so other programs
    // coming and going do not wake the handler.
    const std::string rule = "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                             "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                             server + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus_, &slot, rule.c_str(), &NotificationSignals::onOwnerChanged, this) < 0) return false;
    ownerSlot_.reset(slot);
    return true;
}

bool NotificationSignals::fromWatched(sd_bus_message* message, std::uint32_t id) const
{
    const char* sender = sd_bus_message_get_sender(message);
    // Until watch() is called everything is dropped. Signals that arrive while sd_bus_call waits
    // are queued, so calling watch() before the next dispatch loses none of them.
    return watching_ && id == id_ && sender != nullptr && server_ == sender;
}

int NotificationSignals::onActionInvoked(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(message, "us", &id, &key) < 0 || !self->fromWatched(message, id)) return 0;
    if (self->handlers_.actionInvoked) self->handlers_.actionInvoked(key);
    // Returning 0, here and in the other handlers, lets other matches on the connection see the
    // message too.
    return 0;
}

int NotificationSignals::onActivationToken(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    std::uint32_t id = 0;
    const char* token = nullptr;
    if (sd_bus_message_read(message, "us", &id, &token) < 0 || !self->fromWatched(message, id)) return 0;
    if (self->handlers_.activationToken) self->handlers_.activationToken(token);
    return 0;
}

int NotificationSignals::onClosed(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    if (sd_bus_message_read(message, "uu", &id, &reason) < 0 || !self->fromWatched(message, id)) return 0;
    if (self->handlers_.closed) self->handlers_.closed(reason);
    return 0;
}

int NotificationSignals::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationSignals*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    // An empty new owner means that the name has left the bus. fromWatched() does not fit here:
    // the sender is the bus daemon and the signal carries no notification id.
    if (self->server_ == name && (newOwner == nullptr || newOwner[0] == '\0') && self->handlers_.serverVanished)
        self->handlers_.serverVanished();
    return 0;
}

} // namespace platform::dbus
