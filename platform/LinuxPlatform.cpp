#include "LinuxPlatform.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include "system/FileHandle.hpp"
#include "KeeperChannel.hpp"
#include "KeeperPlace.hpp"
#include "NotificationKeeper.hpp"
#include "protocol/Timing.hpp"
#include "system/Socket.hpp"

namespace platform {
namespace {

bool isOpen(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) >= 0;
}

} // namespace

LinuxPlatform::LinuxPlatform(int argc, char** argv)
    : bus_(loop_),
      application_(loop_, bus_),
      workspace_(bus_),
      center_(std::make_shared<FreedesktopNotificationCenter>(loop_, background_))
{
    if (argc != 2) return;
    if (std::strcmp(argv[1], keeper::keeperMode) == 0) application_.setLaunchGate([this] { keepNotifications(); });
    if (std::strcmp(argv[1], keeper::responseMode) == 0) application_.setLaunchGate([this] { launchForResponse(); });
}

void LinuxPlatform::keepNotifications()
{
    // Started by a broker with the socket it bound and the lock it holds;
    // started any other way, there is nothing to serve.
    const std::optional<keeper::Place> place = keeper::sessionPlace();
    if (!place || !isOpen(keeper::listeningDescriptor) || !isOpen(keeper::lockDescriptor)) std::_Exit(0);
    // The terminal of a click comes with its notification, never from the
    // broker that happened to start the keeper.
    ::unsetenv(keeper::terminalEnvironment);
    // Click brokers are reaped by the kernel.
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    NotificationKeeper keeper(loop_, bus_.get(), *place, NotificationKeeper::Settings{});
    // Every way it ends is an orderly one: nobody waits for a keeper's status.
    (void)keeper.serve(keeper::listeningDescriptor, keeper::lockDescriptor);
    std::_Exit(0);
}

void LinuxPlatform::launchForResponse()
{
    // The descriptor stays open until this process ends: its end tells the
    // keeper that the click has been handled.
    if (!isOpen(keeper::responseDescriptor)) std::_Exit(0);
    sys::FileHandle channel(keeper::responseDescriptor);
    sys::limitSocket(keeper::responseDescriptor, timing::clickChannelLimit);
    std::optional<keeper::Response> response;
    try {
        if (const std::optional<Message> message = CorvalaneProtocol::readFrame(channel))
            response = keeper::decodeResponse(*message);
    } catch (...) {
    }
    if (!response) std::_Exit(0);
    application_.setActivationToken(response->activationToken);
    center_->deliverResponse(std::move(response->response), [] {});
}

PlatformServices LinuxPlatform::services()
{
    return PlatformServices{application_, loop_, background_, workspace_, center_, 0, 1, terminalApplication()};
}

} // namespace platform
