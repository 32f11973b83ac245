/*
 * Finds a running application by its bus name's owner, giving at most one entry and none without a
 * bus.
 */
#include "BusWorkspace.hpp"

#include "dbus/DesktopApplication.hpp"

namespace platform {

std::vector<RunningApplication> BusWorkspace::runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier)
{
    sd_bus* bus = bus_.get();
    if (bus == nullptr || !dbus::nameHasOwner(bus, bundleIdentifier)) return {};
    return {RunningApplication{bundleIdentifier}};
}

} // namespace platform
