/*
 * Answers whether an application runs by whether its id has an owner on the session bus. For the
 * one followed id, a signal subscription and a single asynchronous question keep `owned_` current,
 * so the lookup need not wait. Until `owned_` has a value, and for any other id, the lookup asks
 * the bus and blocks for the answer.
 */
#include "BusWorkspace.hpp"

#include "bus/DesktopApplication.hpp"
#include "protocol/Timing.hpp"

namespace platform {

void BusWorkspace::follow(const std::string& applicationID)
{
    sd_bus* bus = bus_.get();
    if (bus == nullptr) return;
    followed_ = applicationID;
    // The subscription goes first: a change after the bus answered the
    // question is signalled, one before it is in the answer.
    const std::string match = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                              "member='NameOwnerChanged',path='/org/freedesktop/DBus',arg0='" + applicationID + "'";
    sd_bus_slot* slot = nullptr;
    // On failure `owned_` is not set, so lookups go on asking the bus directly.
    if (sd_bus_add_match_async(bus, &slot, match.c_str(), &BusWorkspace::onOwnerChanged, nullptr, this) < 0) return;
    ownerChanges_.reset(slot);
    bus::MessagePtr request = bus::newMethodCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner");
    // If the question cannot be sent, the subscription stays, and the first change of owner fills
    // `owned_` instead.
    if (!request || sd_bus_message_append(request.get(), "s", applicationID.c_str()) < 0 ||
        sd_bus_call_async(bus, &slot, request.get(), &BusWorkspace::onOwner, this,
                          bus::microseconds(protocol::timing::serverReplyTimeout)) < 0)
        return;
    ownerCall_.reset(slot);
}

int BusWorkspace::onOwner(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<BusWorkspace*>(userdata);
    return bus::guarded("whether the terminal runs", [&] {
        int hasOwner = 0;
        // An error reply, a timeout included, or an unreadable one counts as no owner until a
        // signal says otherwise.
        self->owned_ = !sd_bus_message_is_method_error(reply, nullptr) &&
                       sd_bus_message_read(reply, "b", &hasOwner) >= 0 && hasOwner != 0;
        self->ownerCall_.reset();
    });
}

int BusWorkspace::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<BusWorkspace*>(userdata);
    return bus::guarded("the terminal's change of owner", [&] {
        const char* name = nullptr;
        const char* previous = nullptr;
        const char* owner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &previous, &owner) < 0 || name == nullptr ||
            self->followed_ != name)
            return;
        // An empty new owner means the name was given up. Going from ":1.5" to "" gives false;
        // from ":1.5" to ":1.9" it stays true, as the name only changed hands.
        self->owned_ = owner != nullptr && *owner != '\0';
    });
}

std::vector<RunningApplication> BusWorkspace::runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier)
{
    sd_bus* bus = bus_.get();
    if (bus == nullptr) return {};
    // Not followed, or the bus has not answered yet: asked here, waiting.
    const bool running = bundleIdentifier == followed_ && owned_ ? *owned_ : bus::nameHasOwner(bus, bundleIdentifier);
    // The result holds at most one element, since a bus name has one owner at a time.
    if (!running) return {};
    return {RunningApplication{bundleIdentifier}};
}

} // namespace platform
