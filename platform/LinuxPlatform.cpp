#include "LinuxPlatform.hpp"

#include <fcntl.h>

#include "protocol/BrokerHandOver.hpp"
#include "system/Socket.hpp"

namespace platform {
namespace {

// The agent's connection and a spare's channel to its host are this
// process's alone: no keeper or other child it starts may hold them open.
protocol::BrokerEnvironment withOwnAgentConnection(protocol::BrokerEnvironment host)
{
    if (host.agentReply && ::fcntl(protocol::agentReplyDescriptor, F_SETFD, FD_CLOEXEC) != 0) host.agentReply = false;
    // Written without waiting: the host's connection takes the word at once,
    // and anything else that does not (a full pipe) must not hold the broker.
    const int flags = host.agentReply ? ::fcntl(protocol::agentReplyDescriptor, F_GETFL) : -1;
    if (host.agentReply && (flags < 0 || ::fcntl(protocol::agentReplyDescriptor, F_SETFL, flags | O_NONBLOCK) != 0))
        host.agentReply = false;
    if (host.spare) (void)::fcntl(protocol::handOverDescriptor, F_SETFD, FD_CLOEXEC);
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

std::optional<CommandContext> LinuxPlatform::awaitHandOver()
{
    center_->prepareWhileWaiting();
    // Said only when nothing has come yet: a send after the host has gone
    // would throw away what it handed over before it went.
    sys::ReceivedMessage received =
        sys::receiveMessage(protocol::handOverDescriptor, protocol::maximumHandOverBytes, false);
    if (received.none) {
        const std::uint8_t ready[] = {protocol::spareReady};
        (void)sys::sendMessage(protocol::handOverDescriptor, ready);
        received = sys::receiveMessage(protocol::handOverDescriptor, protocol::maximumHandOverBytes);
    }
    if (received.ended || received.malformed) return std::nullopt;
    std::optional<protocol::HandOver> handOver;
    try {
        handOver = protocol::checkHandOver(CorvalaneProtocol::decodeFrame(received.bytes));
    } catch (const ProtocolFailure&) {
    }
    // What a host would never send is no hand-over: nothing is done for it.
    if (!handOver) return std::nullopt;
    center_->handedOver(*handOver);
    // Only a host that confirms has the broker finish its agent's answer,
    // written without waiting, as to descriptor 3.
    if (host_.hostConfirms && received.passed) {
        const int flags = ::fcntl(received.passed.get(), F_GETFL);
        if (flags >= 0 && ::fcntl(received.passed.get(), F_SETFL, flags | O_NONBLOCK) == 0)
            agentConnection_ = std::move(received.passed);
    }
    return CommandContext{handOver->answerBy, agentConnection_ ? agentConnection_.get() : -1};
}

PlatformServices LinuxPlatform::services()
{
    std::function<std::optional<CommandContext>()> awaitHandOver;
    if (host_.spare) awaitHandOver = [this] { return this->awaitHandOver(); };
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
                            host_.agentReply ? protocol::agentReplyDescriptor : -1,
                            std::move(awaitHandOver)};
}

} // namespace platform
