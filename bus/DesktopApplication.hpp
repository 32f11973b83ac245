#pragma once

#include <string>
#include <string_view>

#include <systemd/sd-bus.h>

// Other desktop applications on the session bus, by application id.
namespace bus {

// True when `applicationID` (a well-known bus name) has an owner.
bool nameHasOwner(sd_bus* bus, const std::string& applicationID);

// "/org/gnome/Terminal" for "org.gnome.Terminal".
std::string objectPathFor(const std::string& applicationID);

// org.freedesktop.Application.Activate, with the activation token as platform
// data when there is one. Sent and flushed without waiting for the reply.
bool activate(sd_bus* bus, const std::string& applicationID, const std::string& activationToken);

} // namespace bus
