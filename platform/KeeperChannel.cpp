#include "KeeperChannel.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include "dbus/DesktopApplication.hpp"

namespace platform::keeper {
namespace {

std::optional<std::string> stringAt(const Message& message, const char* key)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

} // namespace

Message encodeRequest(const Request& request)
{
    const NotificationRequest& notification = request.notification;
    Message message = Message::object();
    message["identifier"] = notification.identifier;
    message["title"] = notification.content.title;
    message["body"] = notification.content.body;
    message["subtitle"] = notification.content.subtitle;
    message["thread"] = notification.content.threadIdentifier;
    if (notification.content.sound) message["sound"] = notification.content.sound->name;
    if (!request.terminal.empty()) message["terminal"] = request.terminal;
    message["bus"] = request.busAddress;
    return message;
}

std::optional<Request> decodeRequest(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    const auto identifier = stringAt(message, "identifier");
    const auto title = stringAt(message, "title");
    const auto body = stringAt(message, "body");
    const auto subtitle = stringAt(message, "subtitle");
    const auto thread = stringAt(message, "thread");
    const auto bus = stringAt(message, "bus");
    if (!identifier || !title || !body || !subtitle || !thread || !bus) return std::nullopt;

    Request request{{*identifier, {*title, *body, *subtitle, std::nullopt, *thread}}, {}, *bus};
    if (const auto sound = stringAt(message, "sound")) request.notification.content.sound = NotificationSound{*sound};
    if (message.contains("terminal")) {
        const auto terminal = stringAt(message, "terminal");
        if (!terminal || !dbus::isWellKnownName(*terminal)) return std::nullopt;
        request.terminal = *terminal;
    }
    return request;
}

Message heldQuery()
{
    return Message{{"query", "held"}};
}

bool isHeldQuery(const Message& message)
{
    return message == heldQuery();
}

Message withdrawRequest(const std::string& identifier)
{
    return Message{{"withdraw", identifier}};
}

std::optional<std::string> withdrawnIdentifier(const Message& message)
{
    if (!message.is_object() || message.size() != 1) return std::nullopt;
    return stringAt(message, "withdraw");
}

Message withdrawnAnswer(std::size_t count)
{
    return Message{{"withdrawn", count}};
}

std::optional<std::size_t> withdrawnCount(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    const auto count = message.find("withdrawn");
    if (count == message.end() || !count->is_number_unsigned()) return std::nullopt;
    return count->get<std::size_t>();
}

Message encodeAnswer(const Answer& answer)
{
    if (const auto* shown = std::get_if<Shown>(&answer)) return Message{{"id", shown->serverID}};
    return Message{{"error", std::get<NotificationError>(answer).reason}};
}

Answer decodeAnswer(const Message& message)
{
    if (!message.is_object()) return NotificationError{"malformed keeper answer"};
    const auto id = message.find("id");
    if (id != message.end() && id->is_number_unsigned()) return Shown{id->get<std::uint32_t>()};
    if (const auto error = stringAt(message, "error")) return NotificationError{*error};
    return NotificationError{"malformed keeper answer"};
}

Message encodeResponse(const Response& response)
{
    return Message{{"identifier", response.response.notification.request.identifier},
                   {"action", response.response.actionIdentifier},
                   {"token", response.activationToken}};
}

std::optional<Response> decodeResponse(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    const auto identifier = stringAt(message, "identifier");
    const auto action = stringAt(message, "action");
    const auto token = stringAt(message, "token");
    if (!identifier || !action || !token) return std::nullopt;
    Response response;
    response.response.notification.request.identifier = *identifier;
    response.response.actionIdentifier = *action;
    response.activationToken = *token;
    return response;
}

} // namespace platform::keeper
