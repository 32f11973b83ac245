#pragma once

#include <memory>
#include <string>

#include "Application.hpp"
#include "TerminalApplication.hpp"
#include "UserNotificationCenter.hpp"
#include "WorkQueues.hpp"
#include "system/Socket.hpp"

namespace platform {

// What an application is handed by its platform. The referenced services live
// as long as the process's event loop; tests hand in scripted ones.
struct PlatformServices {
    Application& application;
    MainQueue& mainQueue;
    BackgroundQueue& backgroundQueue;
    Workspace& workspace;
    // The notification centre of the current process.
    std::shared_ptr<UserNotificationCenter> currentNotificationCenter;
    int standardInput = 0;
    int standardOutput = 1;
    // The application a click hands activation to.
    std::string terminalApplication = defaultTerminalApplication;
    // The system calls of the socket client that talks to the host.
    sys::SocketCalls& socketCalls = sys::kernelSocketCalls();
};

} // namespace platform
