/*
 * Asks the bus whether an application is present and tells one to come forward. nameHasOwner
 * blocks for a bounded time; activate derives the object path from the application id, builds the
 * platform data and sends without waiting, so its true means the message was written out, not that
 * the application acted on it.
 */
#include "DesktopApplication.hpp"

#include <algorithm>

#include "Connection.hpp"
#include "NotificationServer.hpp"
#include "protocol/Timing.hpp"

namespace bus {

// A call that fails reads as false, just like a plain no.
bool nameHasOwner(sd_bus* bus, const std::string& applicationID)
{
    MessagePtr request = newMethodCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner");
    if (!request || sd_bus_message_append(request.get(), "s", applicationID.c_str()) < 0) return false;
    CallError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus, request.get(), microseconds(protocol::timing::serverReplyTimeout), error.get(), &reply) < 0)
        return false;
    MessagePtr owned(reply);
    int hasOwner = 0;
    return sd_bus_message_read(reply, "b", &hasOwner) >= 0 && hasOwner != 0;
}

std::string objectPathFor(const std::string& applicationID)
{
    std::string path = "/";
    // Object paths allow no hyphen, so org.my-app.Tool becomes /org/my_app/Tool.
    for (char c : applicationID) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

bool activate(sd_bus* bus, const std::string& applicationID, const std::string& activationToken)
{
    const std::string path = objectPathFor(applicationID);
    MessagePtr request = newMethodCall(bus, applicationID.c_str(), path.c_str(), "org.freedesktop.Application", "Activate");
    if (!request) return false;
    sd_bus_message* m = request.get();
    if (sd_bus_message_open_container(m, 'a', "{sv}") < 0) return false;
    // The same token goes under both keys; without one the dictionary is still sent, empty,
    // because the signature requires it.
    if (!activationToken.empty()) {
        if (sd_bus_message_append(m, "{sv}", "activation-token", "s", activationToken.c_str()) < 0) return false;
        if (sd_bus_message_append(m, "{sv}", "desktop-startup-id", "s", activationToken.c_str()) < 0) return false;
    }
    if (sd_bus_message_close_container(m) < 0) return false;
    (void)sd_bus_message_set_expect_reply(m, 0);
    if (sd_bus_send(bus, m, nullptr) < 0) return false;
    return sd_bus_flush(bus) >= 0;
}

} // namespace bus
