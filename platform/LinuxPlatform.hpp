#pragma once

#include <memory>
#include <optional>

#include "BackgroundThreads.hpp"
#include "BusWorkspace.hpp"
#include "LoopMainQueue.hpp"
#include "FreedesktopNotificationCenter.hpp"
#include "LinuxApplication.hpp"
#include "PlatformServices.hpp"
#include "SessionBus.hpp"

namespace platform {

// Everything the broker gets from the Linux desktop, for one process. The
// same executable runs as the session's notification keeper, and is started
// by the keeper for a click: then the application is launched only once the
// response has arrived, the way a click launches an application that is not
// running.
class LinuxPlatform {
public:
    LinuxPlatform(int argc, char** argv);
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    PlatformServices services();

private:
    [[noreturn]] void keepNotifications();
    void launchForResponse();

    LoopMainQueue loop_;
    BackgroundThreads background_;
    SessionBus bus_;
    LinuxApplication application_;
    BusWorkspace workspace_;
    std::shared_ptr<FreedesktopNotificationCenter> center_;
};

} // namespace platform
