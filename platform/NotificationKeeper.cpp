#include "NotificationKeeper.hpp"

#include <cstdlib>

#include <sys/socket.h>
#include <sys/time.h>

#include "FileHandle.hpp"
#include "KeeperChannel.hpp"
#include "KeeperLauncher.hpp"
#include "dbus/NotificationServer.hpp"

namespace platform {

NotificationKeeper::NotificationKeeper(EventLoop& loop, sd_bus* bus, std::chrono::duration<double> bound)
    : loop_(loop), bus_(bus), bound_(bound)
{
}

void NotificationKeeper::end()
{
    std::_Exit(0);
}

void NotificationKeeper::withdraw()
{
    if (shown_ && bus_ != nullptr) dbus::closeNotification(bus_, serverID_);
}

NotificationResponse NotificationKeeper::awaitResponse(int channelDescriptor)
{
    FileHandle channel(channelDescriptor, true);
    // The broker waits only so long; a keeper must not wait for it forever.
    timeval limit{};
    limit.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(keeperAnswerTimeout).count() + 1;
    (void)::setsockopt(channel.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::setsockopt(channel.descriptor(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    std::optional<NotificationRequest> request;
    try {
        if (const std::optional<Message> message = CorvalaneProtocol::readFrame(channel))
            request = keeper::decodeRequest(*message);
    } catch (...) {
    }
    if (!request) end();
    request_ = *request;

    auto answer = [&channel](const keeper::Answer& verdict) {
        try {
            CorvalaneProtocol::writeFrame(keeper::encodeAnswer(verdict), channel);
            return true;
        } catch (...) {
            return false;
        }
    };

    if (bus_ == nullptr) {
        answer(NotificationError{"no session bus"});
        end();
    }

    signals_.emplace(bus_, dbus::NotificationSignals::Handlers{
                               .actionInvoked =
                                   [this](const std::string& key) {
                                       if (response_) return;
                                       const std::string action =
                                           key == "default" ? std::string(defaultActionIdentifier) : key;
                                       response_ = NotificationResponse{{request_}, action};
                                   },
                               .activationToken = [this](const std::string& token) { activationToken_ = token; },
                               .closed =
                                   [this](std::uint32_t) {
                                       if (!response_) end();
                                   },
                               .serverVanished =
                                   [this] {
                                       if (!response_) end();
                                   },
                           });
    if (!signals_->subscribed()) {
        answer(NotificationError{"cannot subscribe to the notification server's signals"});
        end();
    }

    const auto posted = dbus::notify(bus_, request_.content, dbus::readsBodyMarkup(bus_));
    if (const auto* refused = std::get_if<dbus::Refused>(&posted)) {
        answer(NotificationError{refused->reason});
        end();
    }
    const auto& shown = std::get<dbus::Posted>(posted);
    serverID_ = shown.id;
    shown_ = true;
    signals_->watch(shown.server, shown.id);

    // A broker that gave up waiting has reported failure: the notification
    // it no longer stands behind is withdrawn.
    if (!answer(keeper::Shown{serverID_})) {
        withdraw();
        end();
    }
    channel = FileHandle(-1);

    loop_.asyncAfter(bound_, [this] {
        withdraw();
        end();
    });
    // Once the bus is gone no click can reach us.
    sd_bus_set_exit_on_disconnect(bus_, 1);
    while (!response_) {
        if (loop_.runOnce(UINT64_MAX) < 0 || loop_.finished()) end();
    }
    sd_bus_set_exit_on_disconnect(bus_, 0);
    return *response_;
}

} // namespace platform
