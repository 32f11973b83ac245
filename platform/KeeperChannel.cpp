#include "KeeperChannel.hpp"

#include <sys/socket.h>
#include <sys/time.h>

namespace platform::keeper {
namespace {

std::optional<std::string> stringAt(const Message& message, const char* key)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

} // namespace

void limitChannel(int descriptor, std::chrono::milliseconds limit)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

Message encodeRequest(const NotificationRequest& request)
{
    Message message = Message::object();
    message["identifier"] = request.identifier;
    message["title"] = request.content.title;
    message["body"] = request.content.body;
    message["subtitle"] = request.content.subtitle;
    message["thread"] = request.content.threadIdentifier;
    if (request.content.sound) message["sound"] = request.content.sound->name;
    return message;
}

std::optional<NotificationRequest> decodeRequest(const Message& message)
{
    const auto identifier = stringAt(message, "identifier");
    const auto title = stringAt(message, "title");
    const auto body = stringAt(message, "body");
    const auto subtitle = stringAt(message, "subtitle");
    const auto thread = stringAt(message, "thread");
    if (!identifier || !title || !body || !subtitle || !thread) return std::nullopt;

    NotificationRequest request{*identifier, {*title, *body, *subtitle, std::nullopt, *thread}};
    if (const auto sound = stringAt(message, "sound")) request.content.sound = NotificationSound{*sound};
    return request;
}

Message encodeAnswer(const Answer& answer)
{
    if (const auto* shown = std::get_if<Shown>(&answer)) return Message{{"id", shown->serverID}};
    return Message{{"error", std::get<NotificationError>(answer).reason}};
}

Answer decodeAnswer(const Message& message)
{
    const auto id = message.find("id");
    if (id != message.end() && id->is_number_unsigned()) return Shown{id->get<std::uint32_t>()};
    if (const auto error = stringAt(message, "error")) return NotificationError{*error};
    return NotificationError{"malformed keeper answer"};
}

} // namespace platform::keeper
