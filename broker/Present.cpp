/*
 * Builds a notification from a present command and hands it to the centre, whose completion
 * callback decides the outcome and passes it to finishOnMain.
 */
#include "BrokerDelegate.hpp"

namespace broker {

using protocol::Outcome;

// Only a checked command reaches the centre.
void BrokerDelegate::present(const protocol::PresentCommand& command)
{
    platform::NotificationContent content;
    content.title = command.title;
    content.body = command.visibleSummary;
    content.subtitle = command.attribution;
    content.sound = platform::NotificationSound::defaultSound();
    content.threadIdentifier = command.nativeGroup;

    std::weak_ptr<BrokerDelegate> weak = weak_from_this();
    // The command's own identifier becomes the request identifier, which comes back in the user's
    // response and is sent on to the host from there. No error means delivered.
    center_->addNotificationRequest({command.notificationID, std::move(content)},
                                    [weak](std::optional<platform::NotificationError> error) {
                                        if (const std::shared_ptr<BrokerDelegate> self = weak.lock())
                                            self->finishOnMain(error ? Outcome::failed : Outcome::delivered);
                                    });
}

} // namespace broker
