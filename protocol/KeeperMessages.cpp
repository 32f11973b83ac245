#include "KeeperMessages.hpp"

#include "BusString.hpp"

namespace protocol::keeper {
namespace {

std::optional<std::string> stringAt(const Message& message, const char* key)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A count answer: an object whose `key` holds a non-negative integer.
std::optional<std::size_t> countAt(const Message& message, const char* key)
{
    if (!message.is_object()) return std::nullopt;
    const auto count = message.find(key);
    if (count == message.end() || !count->is_number_unsigned()) return std::nullopt;
    return count->get<std::size_t>();
}

constexpr const char* malformedAnswer = "malformed keeper answer";

} // namespace

Message encode(const ShowRequest& request)
{
    Message message = Message::object();
    message["identifier"] = request.identifier;
    message["title"] = request.title;
    message["body"] = request.body;
    message["subtitle"] = request.subtitle;
    message["thread"] = request.thread;
    if (request.sound) message["sound"] = *request.sound;
    if (!request.terminal.empty()) message["terminal"] = request.terminal;
    message["bus"] = request.bus;
    return message;
}

std::optional<ShowRequest> checkShowRequest(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    auto identifier = stringAt(message, "identifier");
    auto title = stringAt(message, "title");
    auto body = stringAt(message, "body");
    auto subtitle = stringAt(message, "subtitle");
    auto thread = stringAt(message, "thread");
    auto bus = stringAt(message, "bus");
    if (!identifier || !title || !body || !subtitle || !thread || !bus) return std::nullopt;

    ShowRequest request{std::move(*identifier), std::move(*title), std::move(*body), std::move(*subtitle),
                        std::move(*thread),     stringAt(message, "sound"), {},     std::move(*bus)};
    if (message.contains("terminal")) {
        auto terminal = stringAt(message, "terminal");
        if (!terminal || !busString::isWellKnownName(*terminal)) return std::nullopt;
        request.terminal = std::move(*terminal);
    }
    return request;
}

Message encode(const ShowAnswer& answer)
{
    if (const auto* shown = std::get_if<Shown>(&answer)) return Message{{"id", shown->serverID}};
    return Message{{"error", std::get<Refused>(answer).reason}};
}

ShowAnswer checkShowAnswer(const Message& message)
{
    if (!message.is_object()) return Refused{malformedAnswer};
    const auto id = message.find("id");
    if (id != message.end() && id->is_number_unsigned()) return Shown{id->get<std::uint32_t>()};
    if (auto error = stringAt(message, "error")) return Refused{std::move(*error)};
    return Refused{malformedAnswer};
}

Message encode(HeldQuery)
{
    return Message{{"query", "held"}};
}

bool isHeldQuery(const Message& message)
{
    return message == encode(HeldQuery{});
}

Message encode(const HeldCount& answer)
{
    return Message{{"held", answer.count}};
}

std::optional<HeldCount> checkHeldCount(const Message& message)
{
    const std::optional<std::size_t> count = countAt(message, "held");
    if (!count) return std::nullopt;
    return HeldCount{*count};
}

Message encode(const WithdrawRequest& request)
{
    return Message{{"withdraw", request.identifier}};
}

std::optional<WithdrawRequest> checkWithdrawRequest(const Message& message)
{
    if (!message.is_object() || message.size() != 1) return std::nullopt;
    auto identifier = stringAt(message, "withdraw");
    if (!identifier) return std::nullopt;
    return WithdrawRequest{std::move(*identifier)};
}

Message encode(const WithdrawnCount& answer)
{
    return Message{{"withdrawn", answer.count}};
}

std::optional<WithdrawnCount> checkWithdrawnCount(const Message& message)
{
    const std::optional<std::size_t> count = countAt(message, "withdrawn");
    if (!count) return std::nullopt;
    return WithdrawnCount{*count};
}

Message encode(const ClickResponse& response)
{
    return Message{{"identifier", response.identifier},
                   {"action", response.action},
                   {"token", response.activationToken}};
}

std::optional<ClickResponse> checkClickResponse(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    auto identifier = stringAt(message, "identifier");
    auto action = stringAt(message, "action");
    auto token = stringAt(message, "token");
    if (!identifier || !action || !token) return std::nullopt;
    return ClickResponse{std::move(*identifier), std::move(*action), std::move(*token)};
}

} // namespace protocol::keeper
