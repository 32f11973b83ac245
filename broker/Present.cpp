#include "BrokerDelegate.hpp"

using protocol::Outcome;

namespace {

const nlohmann::json* valueOf(const Message& message, const char* key)
{
    const auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
}

} // namespace

// Every field is checked, in this order, before anything reaches the centre;
// the first refusal ends the command.
void BrokerDelegate::present(const Message& message)
{
    const auto notificationID = CorvalaneProtocol::validOpaqueID(valueOf(message, "notification_id"));
    if (!notificationID) return finishCommand(Outcome::failed);
    const auto nativeGroup = CorvalaneProtocol::validOpaqueID(valueOf(message, "native_group"));
    if (!nativeGroup) return finishCommand(Outcome::failed);
    const auto title = CorvalaneProtocol::validDisplayText(valueOf(message, "title"),
                                                           CorvalaneProtocol::maximumTitleCharacters, false);
    if (!title) return finishCommand(Outcome::failed);
    const auto visibleSummary = CorvalaneProtocol::validDisplayText(
        valueOf(message, "visible_summary"), CorvalaneProtocol::maximumVisibleSummaryCharacters, true);
    if (!visibleSummary) return finishCommand(Outcome::failed);
    const auto attribution =
        CorvalaneProtocol::validDisplayText(valueOf(message, "attribution"),
                                            CorvalaneProtocol::maximumAttributionCharacters, false);
    if (!attribution) return finishCommand(Outcome::failed);

    platform::NotificationContent content;
    content.title = *title;
    content.body = *visibleSummary;
    content.subtitle = *attribution;
    content.sound = platform::NotificationSound::defaultSound();
    content.threadIdentifier = *nativeGroup;

    std::weak_ptr<BrokerDelegate> weak = weak_from_this();
    center_->addNotificationRequest({*notificationID, std::move(content)},
                                    [weak](std::optional<platform::NotificationError> error) {
                                        if (const std::shared_ptr<BrokerDelegate> self = weak.lock())
                                            self->finishOnMain(error ? Outcome::failed : Outcome::delivered);
                                    });
}
