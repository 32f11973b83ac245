#pragma once

#include <string>

#include "platform/Application.hpp"
#include "platform/WorkQueues.hpp"
#include "system/Socket.hpp"

namespace broker {

// The path of an accepted click after the callback: activation request
// (background), hand-over (main), report (background), termination (main).
// Each stage carries values and the platform's services, never the delegate.
namespace response_stages {

struct Services {
    platform::Application& application;
    platform::MainQueue& mainQueue;
    platform::BackgroundQueue& backgroundQueue;
    platform::Workspace& workspace;
    // The terminal application that receives activation after "activate".
    std::string terminalApplication;
    sys::SocketCalls& socketCalls;
};

// Starts the activation stage for `requestIdentifier` on the background queue.
void begin(Services services, std::string requestIdentifier);

} // namespace response_stages

} // namespace broker
