#include "LinuxPlatform.hpp"

#include <fcntl.h>

#include "protocol/BrokerHandOver.hpp"

namespace platform {
namespace {

// The agent's connection is this process's alone: no keeper or other child
// it starts may hold the agent's end open.
protocol::BrokerEnvironment withOwnAgentConnection(protocol::BrokerEnvironment host)
{
    if (host.agentReply && ::fcntl(protocol::agentReplyDescriptor, F_SETFD, FD_CLOEXEC) != 0) host.agentReply = false;
    // Written without waiting: the host's connection takes the word at once,
    // and anything else that does not (a full pipe) must not hold the broker.
    const int flags = host.agentReply ? ::fcntl(protocol::agentReplyDescriptor, F_GETFL) : -1;
    if (host.agentReply && (flags < 0 || ::fcntl(protocol::agentReplyDescriptor, F_SETFL, flags | O_NONBLOCK) != 0))
        host.agentReply = false;
    return host;
}

} // namespace

LinuxPlatform::LinuxPlatform()
    : host_(withOwnAgentConnection(protocol::brokerEnvironmentOfThisProcess())),
      // What a guard catches ends the application's work as failed: on the
      // main thread at once, from a background unit by way of the main queue.
      // Nothing is reported otherwise; the outcome word is the report.
      loop_([this](const char*, const char*) { application_.caughtFailure(); }),
      background_([this](const char*, const char*) { loop_.async([this] { application_.caughtFailure(); }); }),
      bus_(loop_),
      application_(loop_, bus_),
      workspace_(bus_),
      center_(std::make_shared<FreedesktopNotificationCenter>(loop_, background_, host_))
{
}

LinuxPlatform::LinuxPlatform(protocol::keeper::ClickResponse click) : LinuxPlatform()
{
    if (!click.terminal.empty()) terminal_ = click.terminal;
    // Whether the terminal runs is asked now, while the host is asked to
    // bring it forward: the hand-over on the main thread then need not wait.
    workspace_.follow(terminal_);
    application_.setLaunchGate([this, click = std::move(click)] {
        application_.setActivationToken(click.activationToken);
        NotificationResponse response;
        response.notification.request.identifier = click.identifier;
        // The server's key for a click on the notification itself is "default".
        response.actionIdentifier = click.action == "default" ? std::string(defaultActionIdentifier) : click.action;
        center_->deliverResponse(std::move(response), [] {});
    });
}

PlatformServices LinuxPlatform::services()
{
    return PlatformServices{application_,
                            loop_,
                            background_,
                            workspace_,
                            center_,
                            0,
                            1,
                            terminal_,
                            host_.answerBy,
                            host_.hostConfirms,
                            sys::kernelSocketCalls(),
                            host_.agentReply ? protocol::agentReplyDescriptor : -1};
}

} // namespace platform
