#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "UserNotificationCenter.hpp"
#include "WorkQueues.hpp"
#include "keeper/Client.hpp"
#include "keeper/KeeperPlace.hpp"
#include "protocol/BrokerHandOver.hpp"

namespace platform {

// The notification centre on a Linux desktop: the freedesktop notification
// server on the session bus stands for the platform's service. A server that
// answers means notifications are allowed; there is no "not determined".
// Adding a notification hands it to a keeper process (see NotificationKeeper).
class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    // `host`: what the host set for this broker, handed to the keeper with
    // each notification.
    FreedesktopNotificationCenter(MainQueue& mainQueue, BackgroundQueue& backgroundQueue,
                                  protocol::BrokerEnvironment host);

    void setDelegate(UserNotificationCenterDelegate* delegate) override;
    void getNotificationSettings(std::function<void(NotificationSettings)> completionHandler) override;
    void requestAuthorization(AuthorizationOptions options,
                              std::function<void(bool, std::optional<NotificationError>)> completionHandler) override;
    void addNotificationRequest(NotificationRequest request,
                                std::function<void(std::optional<NotificationError>)> completionHandler) override;
    void confirmAdded() override;
    void abandonAdded() override;

    // Hands the user's response to the delegate on the main thread; `handled`
    // runs when the delegate calls its completion handler.
    void deliverResponse(NotificationResponse response, std::function<void()> handled);

    // A spare broker, from its intake's worker: finds the session's keeper
    // and connects to it while it waits, so that its notification need not.
    void prepareWhileWaiting();
    // Then what its host handed over for the command, before it is dispatched.
    void handedOver(const protocol::HandOver& handOver);

private:
    MainQueue& mainQueue_;
    BackgroundQueue& backgroundQueue_;
    // Written by a spare's intake worker, read on the main thread.
    std::mutex hostMutex_;
    protocol::BrokerEnvironment host_;
    std::optional<keeper::KeeperPlace> preparedPlace_;
    sys::UniqueFd preparedKeeper_;
    UserNotificationCenterDelegate* delegate_ = nullptr;
    // The keeper channels of shown notifications, until confirmed; filled by
    // the background queue.
    struct Unconfirmed {
        std::mutex mutex;
        std::vector<keeper::UnconfirmedShow> shown;
    };
    std::shared_ptr<Unconfirmed> unconfirmed_ = std::make_shared<Unconfirmed>();
};

} // namespace platform
