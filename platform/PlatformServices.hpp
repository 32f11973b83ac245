#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Application.hpp"
#include "UserNotificationCenter.hpp"
#include "WorkQueues.hpp"
#include "system/Socket.hpp"

namespace platform {

inline constexpr const char* defaultTerminalApplication = "org.gnome.Terminal";

// What a command needs from its host beyond its fixed keys.
struct CommandContext {
    // When the host kills the broker.
    std::optional<std::chrono::steady_clock::time_point> answerBy;
    // The agent's connection, when the host handed it over beside its
    // confirmation; -1 otherwise.
    int agentConnection = -1;
    // A broker the host started before it had a command for it (a spare):
    // blocks until the host hands over the command's context, which then
    // stands for answerBy and agentConnection above; nothing when the host
    // let it go without one. Called once, on the intake's worker, before
    // the command is read. Empty for a broker started with its command.
    std::function<std::optional<CommandContext>()> awaitHandOver = {};
};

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
    // The application a click hands activation to: the one the click's
    // notification named, else the default.
    std::string terminalApplication = defaultTerminalApplication;
    // What the host set beside the command: when it kills the broker, and
    // whether it confirms a "delivered" (the "present" command's keys are fixed).
    std::optional<std::chrono::steady_clock::time_point> answerBy{};
    bool hostConfirms = false;
    // The system calls of the socket client that talks to the host.
    sys::SocketCalls& socketCalls = sys::kernelSocketCalls();
    // The agent's connection, when the host handed it over beside its
    // confirmation; -1 otherwise.
    int agentConnection = -1;
    // A broker the host started before it had a command for it (a spare):
    // blocks until the host hands over the command's context, which then
    // stands for answerBy and agentConnection above; nothing when the host
    // let it go without one. Called once, on the intake's worker, before
    // the command is read. Empty for a broker started with its command.
    std::function<std::optional<CommandContext>()> awaitHandOver = {};
};

} // namespace platform
