#include "FreedesktopNotificationCenter.hpp"

#include "KeeperClient.hpp"
#include "dbus/Connection.hpp"
#include "dbus/NotificationServer.hpp"
#include "protocol/Timing.hpp"

namespace platform {
namespace {

// Each probe opens its own connection on the worker thread: sd-bus objects
// belong to the thread that uses them.
bool serverAvailable()
{
    const dbus::Bus bus = dbus::openSessionBus();
    return bus && dbus::serverAnswers(bus.get(), timing::serverStartTimeout);
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(MainQueue& mainQueue, BackgroundQueue& backgroundQueue,
                                                             protocol::BrokerEnvironment host)
    : mainQueue_(mainQueue), backgroundQueue_(backgroundQueue), host_(std::move(host))
{
}

void FreedesktopNotificationCenter::setDelegate(UserNotificationCenterDelegate* delegate)
{
    delegate_ = delegate;
}

void FreedesktopNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completionHandler)
{
    backgroundQueue_.async([completionHandler = std::move(completionHandler)] {
        completionHandler({serverAvailable() ? AuthorizationStatus::authorized : AuthorizationStatus::denied});
    });
}

void FreedesktopNotificationCenter::requestAuthorization(
    AuthorizationOptions, std::function<void(bool, std::optional<NotificationError>)> completionHandler)
{
    // Nothing to ask on this desktop: a server that answers is the permission.
    backgroundQueue_.async([completionHandler = std::move(completionHandler)] {
        if (serverAvailable())
            completionHandler(true, std::nullopt);
        else
            completionHandler(false, NotificationError{"no notification server"});
    });
}

void FreedesktopNotificationCenter::addNotificationRequest(
    NotificationRequest request, std::function<void(std::optional<NotificationError>)> completionHandler)
{
    backgroundQueue_.async([unconfirmed = unconfirmed_, request = std::move(request), host = host_,
                            completionHandler = std::move(completionHandler)] {
        sys::UniqueFd channel;
        const std::optional<NotificationError> error = presentThroughKeeper(request, host, channel);
        if (channel) {
            const std::lock_guard lock(unconfirmed->mutex);
            unconfirmed->channels.push_back(std::move(channel));
        }
        completionHandler(error);
    });
}

void FreedesktopNotificationCenter::confirmAdded()
{
    std::vector<sys::UniqueFd> channels;
    {
        const std::lock_guard lock(unconfirmed_->mutex);
        channels.swap(unconfirmed_->channels);
    }
    // A keeper that is gone has withdrawn it already; nothing else to do.
    for (sys::UniqueFd& channel : channels) (void)confirmToKeeper(std::move(channel));
}

void FreedesktopNotificationCenter::deliverResponse(NotificationResponse response, std::function<void()> handled)
{
    mainQueue_.async([this, response = std::move(response), handled = std::move(handled)] {
        if (delegate_ != nullptr) delegate_->didReceiveNotificationResponse(*this, response, handled);
    });
}

} // namespace platform
