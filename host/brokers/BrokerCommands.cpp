#include "BrokerCommands.hpp"

#include "host/agent/NotificationTexts.hpp"

protocol::PresentCommand presentCommand(std::string_view notificationID, const protocol::NotifyRequest& request,
                                        std::string_view attribution)
{
    return protocol::PresentCommand{
        .notificationID = std::string(notificationID),
        .nativeGroup = request.runtimeID,
        .title = displayable::title(request.title),
        .visibleSummary = displayable::summary(request.summary),
        .attribution = std::string(attribution),
    };
}
