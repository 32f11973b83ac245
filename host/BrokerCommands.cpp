/*
 * Encodes a notify request as a present command; title and summary go through the displayable
 * helpers here, while runtimeID and attribution are copied as they come.
 */
#include "BrokerCommands.hpp"

#include "DisplayableText.hpp"
#include "protocol/BrokerMessages.hpp"

Message presentCommand(std::string_view notificationID, const protocol::NotifyRequest& request,
                       std::string_view attribution)
{
    return protocol::encode(protocol::PresentCommand{
        .notificationID = std::string(notificationID),
        .nativeGroup = request.runtimeID,
        .title = displayable::title(request.title),
        .visibleSummary = displayable::summary(request.summary),
        .attribution = std::string(attribution),
    });
}
