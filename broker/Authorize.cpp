/*
 * Answers an authorize command by reading the notification centre's settings and turning the
 * status into an outcome. A settled status goes straight to finishOnMain, while an undecided one
 * first goes through a permission request whose answer picks the outcome. Either way the finishing
 * step is posted to the main queue, whichever thread the centre calls back on.
 */
#include "BrokerDelegate.hpp"

using protocol::Outcome;

namespace {

constexpr platform::AuthorizationOptions requestedOptions =
    platform::AuthorizationOption::alert | platform::AuthorizationOption::sound;

} // namespace

// Reports a decision already taken; asks the user only when none was made.
void BrokerDelegate::authorize()
{
    // The callbacks may run after the delegate is gone; the weak pointer then makes them do
    // nothing.
    std::weak_ptr<BrokerDelegate> weak = weak_from_this();
    center_->getNotificationSettings([weak](platform::NotificationSettings settings) {
        const std::shared_ptr<BrokerDelegate> self = weak.lock();
        if (!self) return;
        switch (settings.authorizationStatus) {
        case platform::AuthorizationStatus::authorized:
        case platform::AuthorizationStatus::provisional:
        case platform::AuthorizationStatus::ephemeral:
            // Delivered here means that permission exists; no notification has been posted.
            self->finishOnMain(Outcome::delivered);
            return;
        case platform::AuthorizationStatus::notDetermined:
            self->center_->requestAuthorization(requestedOptions,
                                                [weak](bool granted, std::optional<platform::NotificationError>) {
                                                    if (const std::shared_ptr<BrokerDelegate> self = weak.lock())
                                                        self->finishOnMain(granted ? Outcome::delivered : Outcome::unavailable);
                                                });
            return;
        case platform::AuthorizationStatus::denied:
            self->finishOnMain(Outcome::unavailable);
            return;
        // A status unknown to this switch counts as failed, not as a refusal by the user.
        default:
            self->finishOnMain(Outcome::failed);
            return;
        }
    });
}
