#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BackgroundThreads.hpp"
#include "BusWorkspace.hpp"
#include "FreedesktopNotificationCenter.hpp"
#include "LinuxApplication.hpp"
#include "LoopMainQueue.hpp"
#include "PlatformServices.hpp"
#include "bus/SessionBus.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/KeeperMessages.hpp"
#include "system/UniqueFd.hpp"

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
    // A spare's wait for its host (PlatformServices::awaitHandOver).
    std::optional<CommandContext> awaitHandOver();

    // Read once, before anything that uses it.
    protocol::BrokerEnvironment host_;
    LoopMainQueue loop_;
    BackgroundThreads background_;
    bus::SessionBus bus_;
    LinuxApplication application_;
    BusWorkspace workspace_;
    std::shared_ptr<FreedesktopNotificationCenter> center_;
    std::string terminal_ = defaultTerminalApplication;
    // The agent's connection a spare was handed, kept until the process ends.
    sys::UniqueFd agentConnection_;
};

} // namespace platform
