/*
 * Answers permission questions by probing the session bus for a notification server, and shows
 * notifications by passing them to a keeper process. Work that may block runs on the background
 * queue, and completion handlers are called there; the user's responses go to the delegate through
 * the main queue. A successful add can leave a channel in a shared list, where it waits until
 * confirmAdded or abandonAdded takes it. A spare calls prepareWhileWaiting, then handedOver,
 * before its request is added, since the add takes a snapshot of what both stored.
 */
#include "FreedesktopNotificationCenter.hpp"

#include "bus/Connection.hpp"
#include "bus/NotificationServer.hpp"
#include "keeper/Client.hpp"
#include "protocol/Timing.hpp"

namespace platform {
namespace {

// Each probe opens its own connection on the worker thread: sd-bus objects
// belong to the thread that uses them.
bool serverAvailable()
{
    const bus::Bus bus = bus::openSessionBus();
    // No session bus counts as no server: the null check comes first, so the server is not asked
    // over a missing connection.
    return bus && bus::serverAnswers(bus.get(), protocol::timing::serverStartTimeout);
}

// The show request for `request`, as the host wants it shown.
protocol::keeper::ShowRequest showRequest(const NotificationRequest& request, const protocol::BrokerEnvironment& host)
{
    const NotificationContent& content = request.content;
    const protocol::Presentation& presentation = host.presentation;
    return protocol::keeper::ShowRequest{
        .identifier = request.identifier,
        .title = content.title,
        .body = content.body,
        .subtitle = content.subtitle,
        .thread = content.threadIdentifier,
        .sound = content.sound && presentation.sound ? std::optional<std::string>(content.sound->name) : std::nullopt,
        .terminal = host.terminalApplication,
        .bus = {}, // the keeper's, filled in by showThroughKeeper
        .replace = presentation.replace,
        .urgency = presentation.urgency,
        .expireTimeout = presentation.expireTimeout,
    };
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(MainQueue& mainQueue, BackgroundQueue& backgroundQueue,
                                                             protocol::BrokerEnvironment host)
    : mainQueue_(mainQueue), backgroundQueue_(backgroundQueue), host_(std::move(host))
{
}

void FreedesktopNotificationCenter::setDelegate(UserNotificationCenterDelegate* delegate)
{
    // No lock guards this pointer, so set it on the main thread, where the unit queued by
    // deliverResponse reads it.
    delegate_ = delegate;
}

void FreedesktopNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completionHandler)
{
    backgroundQueue_.async([completionHandler = std::move(completionHandler)] {
        completionHandler({serverAvailable() ? authorization_status::authorized : authorization_status::denied});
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
    protocol::BrokerEnvironment host;
    std::optional<keeper::KeeperPlace> place;
    int prepared = -1;
    {
        // The copy fixes the host's settings for this request; a later handedOver does not alter
        // it. The prepared connection serves one request: the first add takes it and a second
        // finds none.
        const std::lock_guard lock(hostMutex_);
        host = host_;
        place = std::move(preparedPlace_);
        // A moved-from optional still holds a value, so without the reset the next request would
        // see a hollow place.
        preparedPlace_.reset();
        // Owned by the unit, which every background queue runs.
        prepared = preparedKeeper_.release();
    }
    // The unit shares ownership of the unconfirmed list and does not capture this, so it can
    // finish after the centre is gone. It must run once, because a run takes ownership of the raw
    // descriptor.
    backgroundQueue_.async([unconfirmed = unconfirmed_, request = std::move(request), host = std::move(host),
                            place = std::move(place), prepared, completionHandler = std::move(completionHandler)] {
        keeper::UnconfirmedShow shown;
        const std::optional<std::string> refused = keeper::showThroughKeeper(
            showRequest(request, host), host, shown, keeper::PreparedKeeper{place, sys::UniqueFd(prepared)});
        const std::optional<NotificationError> error =
            refused ? std::optional<NotificationError>(NotificationError{*refused}) : std::nullopt;
        // Stored before the completion handler runs, so a confirmAdded or abandonAdded prompted by
        // that handler finds the show in the list.
        if (shown.channel) {
            const std::lock_guard lock(unconfirmed->mutex);
            unconfirmed->shown.push_back(std::move(shown));
        }
        completionHandler(error);
    });
}

void FreedesktopNotificationCenter::confirmAdded()
{
    std::vector<keeper::UnconfirmedShow> shown;
    {
        const std::lock_guard lock(unconfirmed_->mutex);
        // Swapping empties the list under the lock and leaves the keeper traffic outside it, so
        // background adds are not held up. A second call finds nothing to confirm again.
        shown.swap(unconfirmed_->shown);
    }
    for (keeper::UnconfirmedShow& each : shown) keeper::confirmToKeeper(std::move(each));
}

void FreedesktopNotificationCenter::abandonAdded()
{
    std::vector<keeper::UnconfirmedShow> shown;
    {
        const std::lock_guard lock(unconfirmed_->mutex);
        // Takes from the same list as confirmAdded, so a show gets one verdict, from whichever
        // call comes first.
        shown.swap(unconfirmed_->shown);
    }
    for (keeper::UnconfirmedShow& each : shown) keeper::abandonToKeeper(std::move(each));
}

void FreedesktopNotificationCenter::prepareWhileWaiting()
{
    // Done before locking: finding and connecting to the keeper may take time, and
    // addNotificationRequest needs the same mutex.
    keeper::PreparedKeeper prepared = keeper::prepareKeeper();
    const std::lock_guard lock(hostMutex_);
    preparedPlace_ = std::move(prepared.place);
    preparedKeeper_ = std::move(prepared.connection);
}

void FreedesktopNotificationCenter::handedOver(const protocol::HandOver& handOver)
{
    const std::lock_guard lock(hostMutex_);
    // Just these three fields are replaced; the rest of host_ stays as the constructor received
    // it.
    host_.answerBy = handOver.answerBy;
    host_.terminalApplication = handOver.terminalApplication;
    host_.presentation = handOver.presentation;
}

void FreedesktopNotificationCenter::deliverResponse(NotificationResponse response, std::function<void()> handled)
{
    // The unit holds a bare this, so the centre must outlive it. The delegate is looked up when
    // the unit runs, not when it is queued; with none set, the response is dropped and handled is
    // not called.
    mainQueue_.async([this, response = std::move(response), handled = std::move(handled)] {
        if (delegate_ != nullptr) delegate_->didReceiveNotificationResponse(*this, response, handled);
    });
}

} // namespace platform
