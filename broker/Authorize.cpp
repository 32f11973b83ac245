/*
 * Turns the notification centre's authorization status into the outcome of an authorize command.
 * Answers arrive in callbacks, and each one that still finds the delegate alive either goes
 * through finishOnMain, which queues the finishing step on the main thread, or, for an undecided
 * status, asks the user and finishes from that second callback.
 */
#include "BrokerDelegate.hpp"

namespace broker {

using protocol::Outcome;

namespace {

constexpr platform::AuthorizationOptions requestedOptions =
    platform::authorization_option::alert | platform::authorization_option::sound;

} // namespace

// Reports a decision already taken; asks the user only when none was made.
void BrokerDelegate::authorize()
{
    std::weak_ptr<BrokerDelegate> weak = weak_from_this();
    center_->getNotificationSettings([weak](platform::NotificationSettings settings) {
        const std::shared_ptr<BrokerDelegate> self = weak.lock();
        if (!self) return;
        switch (settings.authorizationStatus) {
        case platform::authorization_status::authorized:
        case platform::authorization_status::provisional:
        case platform::authorization_status::ephemeral:
            self->finishOnMain(Outcome::delivered);
            return;
        case platform::authorization_status::notDetermined:
            self->center_->requestAuthorization(requestedOptions,
                                                [weak](bool granted, std::optional<platform::NotificationError>) {
                                                    // Only the granted flag decides; an error passed
                                                    // beside it is ignored.
                                                    if (const std::shared_ptr<BrokerDelegate> self = weak.lock())
                                                        self->finishOnMain(granted ? Outcome::delivered : Outcome::unavailable);
                                                });
            return;
        case platform::authorization_status::denied:
            self->finishOnMain(Outcome::unavailable);
            return;
        // A status not listed above is reported as failed, which keeps it apart from the user's
        // refusal.
        default:
            self->finishOnMain(Outcome::failed);
            return;
        }
    });
}

} // namespace broker
