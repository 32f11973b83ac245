#include "Entries.hpp"

#include <csignal>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>

#include "KeeperPlace.hpp"
#include "KeeperProcess.hpp"
#include "NotificationKeeper.hpp"
#include "bus/SessionBus.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/Timing.hpp"
#include "system/EventLoop.hpp"
#include "system/FileHandle.hpp"
#include "system/Socket.hpp"

namespace keeper {
namespace {

bool isOpen(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) >= 0;
}

} // namespace

std::optional<protocol::keeper::ClickResponse> receiveClick()
{
    if (!isOpen(clickDescriptor)) return std::nullopt;
    sys::FileHandle channel(clickDescriptor);
    sys::limitSocket(clickDescriptor, protocol::timing::clickChannelLimit);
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
    // The keeper outlives the broker that started it: what the host set for
    // that broker is neither the keeper's nor that of the click brokers it
    // starts, whose environment is its own.
    for (const char* brokersOwn : protocol::brokersOwnEnvironment) ::unsetenv(brokersOwn);
    // Click brokers are reaped by the kernel.
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    sys::EventLoop loop(protocol::timing::timerAccuracy);
    // Once the bus is gone no click can reach us.
    bus::SessionBus bus(loop, bus::SessionBus::Disconnect::endLoop);
    NotificationKeeper keeper(loop, bus.get(), *place, NotificationKeeper::Settings{});
    // Every way it ends is an orderly one: nobody waits for a keeper's status.
    (void)keeper.serve(keeperListeningDescriptor, keeperLockDescriptor);
    std::_Exit(0);
}

} // namespace keeper
