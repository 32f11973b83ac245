#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BackgroundThreads.hpp"
#include "BusWorkspace.hpp"
#include "LoopMainQueue.hpp"
#include "FreedesktopNotificationCenter.hpp"
#include "LinuxApplication.hpp"
#include "PlatformServices.hpp"
#include "SessionBus.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/KeeperMessages.hpp"

namespace platform {

// Everything a broker gets from the Linux desktop, for one process.
class LinuxPlatform {
public:
    // A broker for the host's command on standard input.
    LinuxPlatform();
    // A broker for a click the keeper handed over: the application is
    // launched only once the click has been delivered, the way a click
    // launches an application that is not running.
    explicit LinuxPlatform(protocol::keeper::ClickResponse click);
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    PlatformServices services();

private:
    // Read once, before anything that uses it.
    protocol::BrokerEnvironment host_;
    LoopMainQueue loop_;
    BackgroundThreads background_;
    SessionBus bus_;
    LinuxApplication application_;
    BusWorkspace workspace_;
    std::shared_ptr<FreedesktopNotificationCenter> center_;
    std::string terminal_ = defaultTerminalApplication;
};

// The click a keeper hands the broker it starts, on descriptor 3; nothing
// when the process was not started that way or the click did not come whole.
// The descriptor stays open until the process ends: its end tells the keeper
// that the click has been handled.
std::optional<protocol::keeper::ClickResponse> receiveClick();

// The session's notification keeper, started by a broker with the socket it
// bound and the lock it holds. Serves until the keeper ends, then ends the
// process; started any other way, it ends at once.
[[noreturn]] void keepNotifications();

} // namespace platform
