#pragma once

#include "Application.hpp"
#include "SessionBus.hpp"

namespace platform {

// Running applications are the desktop applications that own their
// application id as a name on the session bus.
class BusWorkspace final : public Workspace {
public:
    explicit BusWorkspace(SessionBus& bus) : bus_(bus) {}
    std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) override;

private:
    SessionBus& bus_;
};

} // namespace platform
