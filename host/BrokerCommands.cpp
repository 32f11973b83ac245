#include "BrokerCommands.hpp"

#include "DisplayableText.hpp"

Message presentCommand(std::string_view notificationID, const NotifyRequest& request)
{
    return Message{
        {"version", CorvalaneProtocol::version},
        {"operation", "present"},
        {"notification_id", std::string(notificationID)},
        {"native_group", request.runtimeID},
        {"title", displayable::title(request.title)},
        {"visible_summary", displayable::summary(request.summary)},
        {"attribution", displayable::attribution(request.runtimeID)},
    };
}

Message authorizeCommand()
{
    return Message{{"version", CorvalaneProtocol::version}, {"operation", "authorize"}};
}
