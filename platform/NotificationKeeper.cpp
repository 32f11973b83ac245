#include "NotificationKeeper.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <csignal>

#include <sys/signalfd.h>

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

bool NotificationKeeper::acknowledged(FileHandle& channel)
{
    try {
        const Bytes reply = channel.read(1);
        return reply.size() == 1 && reply[0] == keeper::acknowledgement;
    } catch (...) {
        return false;
    }
}

void NotificationKeeper::withdrawOnTermination()
{
    // Asked to end (a logout, a kill), a keeper takes its notification along
    // rather than leave it on screen with nobody to hear a click.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &terminate, nullptr) != 0) return;
    (void)sd_event_add_signal(
        loop_.get(), nullptr, SIGTERM,
        [](sd_event_source*, const signalfd_siginfo*, void* userdata) {
            auto* self = static_cast<NotificationKeeper*>(userdata);
            self->withdraw();
            self->end();
            return 0;
        },
        this);
}

void NotificationKeeper::withdraw()
{
    if (shown_ && bus_ != nullptr) dbus::closeNotification(bus_, serverID_);
}

NotificationResponse NotificationKeeper::awaitResponse(int channelDescriptor)
{
    withdrawOnTermination();
    const auto started = std::chrono::steady_clock::now();

    FileHandle channel(channelDescriptor, true);
    // The broker waits only so long; a keeper must not wait for it forever.
    keeper::limitChannel(channel.descriptor(), keeperAnswerTimeout + std::chrono::seconds(1));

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

    // Notify may take what is left of the broker's wait: a reply that comes
    // later still leads to the notification being withdrawn below.
    const bool markup = dbus::readsBodyMarkup(bus_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        keeperAnswerTimeout - (std::chrono::steady_clock::now() - started));
    const auto posted = dbus::notify(bus_, request_.content, markup, std::max(left, dbus::serverReplyTimeout));
    if (const auto* refused = std::get_if<dbus::Refused>(&posted)) {
        answer(NotificationError{refused->reason});
        end();
    }
    const auto& shown = std::get<dbus::Posted>(posted);
    serverID_ = shown.id;
    shown_ = true;
    signals_->watch(shown.server, shown.id);

    // A broker that gave up waiting has reported failure: a notification it
    // does not stand behind is withdrawn.
    if (!answer(keeper::Shown{serverID_}) || !acknowledged(channel)) {
        withdraw();
        end();
    }
    channel = FileHandle(-1);

    // Once clicked, the click's own handling ends the process.
    loop_.asyncAfter(bound_, [this] {
        if (response_) return;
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
