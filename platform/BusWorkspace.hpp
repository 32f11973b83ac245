#pragma once

#include <optional>
#include <string>

#include "Application.hpp"
#include "bus/Connection.hpp"
#include "bus/SessionBus.hpp"

namespace platform {

// Running applications are the desktop applications that own their
// application id as a name on the session bus.
class BusWorkspace final : public Workspace {
public:
    explicit BusWorkspace(bus::SessionBus& bus) : bus_(bus) {}
    BusWorkspace(const BusWorkspace&) = delete;
    BusWorkspace& operator=(const BusWorkspace&) = delete;

    // Starts following whether `applicationID` has an owner, without waiting:
    // the lookup on the main thread then answers from what the bus said
    // meanwhile instead of asking and waiting for the answer there.
    void follow(const std::string& applicationID);

    std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) override;

private:
    static int onOwner(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);

    bus::SessionBus& bus_;
    std::string followed_;
    // Whether `followed_` has an owner, once the bus has said.
    std::optional<bool> owned_;
    bus::Slot ownerCall_;
    bus::Slot ownerChanges_;
};

} // namespace platform
