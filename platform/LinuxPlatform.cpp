#include "LinuxPlatform.hpp"

#include <csignal>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>

#include "KeeperPlace.hpp"
#include "KeeperProcess.hpp"
#include "NotificationKeeper.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/Timing.hpp"
#include "system/FileHandle.hpp"
#include "system/Socket.hpp"

namespace platform {
namespace {

bool isOpen(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) >= 0;
}

// The agent's connection is this process's alone: no keeper or other child
// it starts may hold the agent's end open.
protocol::BrokerEnvironment withOwnAgentConnection(protocol::BrokerEnvironment host)
{
    if (host.agentReply && ::fcntl(protocol::agentReplyDescriptor, F_SETFD, FD_CLOEXEC) != 0) host.agentReply = false;
    return host;
}

} // namespace

LinuxPlatform::LinuxPlatform()
    : host_(withOwnAgentConnection(protocol::brokerEnvironmentOfThisProcess())),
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
        response.actionIdentifier = click.action;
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

std::optional<protocol::keeper::ClickResponse> receiveClick()
{
    if (!isOpen(clickDescriptor)) return std::nullopt;
    sys::FileHandle channel(clickDescriptor);
    sys::limitSocket(clickDescriptor, timing::clickChannelLimit);
    try {
        if (const std::optional<Message> message = CorvalaneProtocol::readFrame(channel))
            return protocol::keeper::checkClickResponse(*message);
    } catch (const ProtocolFailure&) {
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

void keepNotifications()
{
    const std::optional<KeeperPlace> place = sessionKeeperPlace();
    if (!place || !isOpen(keeperListeningDescriptor) || !isOpen(keeperLockDescriptor)) std::_Exit(0);
    // The keeper outlives the broker that started it: the host's time for
    // that broker, its confirmation and its terminal are not the keeper's,
    // nor those of the click brokers it starts, whose environment is its own.
    for (const char* brokersOwn : {protocol::answerByEnvironment, protocol::hostConfirmsEnvironment,
                                   protocol::agentReplyEnvironment, protocol::terminalApplicationEnvironment})
        ::unsetenv(brokersOwn);
    // Click brokers are reaped by the kernel.
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    LoopMainQueue loop;
    // Once the bus is gone no click can reach us.
    SessionBus bus(loop, SessionBus::Disconnect::endLoop);
    NotificationKeeper keeper(loop, bus.get(), *place, NotificationKeeper::Settings{});
    // Every way it ends is an orderly one: nobody waits for a keeper's status.
    (void)keeper.serve(keeperListeningDescriptor, keeperLockDescriptor);
    std::_Exit(0);
}

} // namespace platform
