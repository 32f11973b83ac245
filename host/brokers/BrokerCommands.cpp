/*
 * Maps an agent's request to the broker's present command: title and summary are made displayable
 * here, while the identifiers and the attribution are copied unchanged, so callers must check them
 * first.
 */
#include "BrokerCommands.hpp"

#include "host/agent/NotificationTexts.hpp"

namespace host {

protocol::PresentCommand presentCommand(std::string_view notificationID, const protocol::NotifyRequest& request,
                                        std::string_view attribution)
{
    return protocol::PresentCommand{
        .notificationID = std::string(notificationID),
        .nativeGroup = request.runtimeID,
        .title = notification_texts::title(request.title),
        .visibleSummary = notification_texts::summary(request.summary),
        .attribution = std::string(attribution),
    };
}

} // namespace host
