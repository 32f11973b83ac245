#include "BrokerCommands.hpp"

#include "DisplayableText.hpp"

Message presentCommand(std::string_view notificationID, const NotifyRequest& request, std::string_view attribution)
{
    return Message{
        {"version", CorvalaneProtocol::version},
        {"operation", "present"},
        {"notification_id", std::string(notificationID)},
        {"native_group", request.runtimeID},
        {"title", displayable::title(request.title)},
        {"visible_summary", displayable::summary(request.summary)},
        {"attribution", std::string(attribution)},
    };
}

Message authorizeCommand()
{
    return Message{{"version", CorvalaneProtocol::version}, {"operation", "authorize"}};
}
