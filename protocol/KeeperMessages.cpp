/*
 * Translates between the keeper channel's typed messages and JSON objects. An encode overload
 * writes a type, and its check function reads it back, giving nothing when a needed field is
 * missing or has the wrong JSON type; checkShowAnswer gives a Refused instead, and isHeldQuery a
 * plain bool. No state is kept, so calls may come in any order, but a key changed in an encoder
 * must change in its check as well.
 */
#include "KeeperMessages.hpp"

#include <limits>

#include "BusString.hpp"
#include "DisplayText.hpp"
#include "Utf8.hpp"

namespace protocol::keeper {
namespace {

std::optional<std::string> stringAt(const Message& message, const char* key)
{
    // find on a JSON value that is not an object gives end(), so such a message yields nothing
    // here, like a missing key or a value of another type. An empty string still counts as a
    // value.
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A count answer: an object whose `key` holds a non-negative integer.
std::optional<std::size_t> countAt(const Message& message, const char* key)
{
    if (!message.is_object()) return std::nullopt;
    const auto count = message.find(key);
    // The parser stores a non-negative integer as unsigned, so -1 and 3.0 are refused. A message
    // built in memory from a signed int would be refused too.
    if (count == message.end() || !count->is_number_unsigned()) return std::nullopt;
    return count->get<std::size_t>();
}

// {"query": `kind`, "identifier": ...}: the identifier, or nothing.
std::optional<std::string> identifierQuery(const Message& message, const char* kind)
{
    // An absent optional compares unequal to `kind`, so a missing query is refused by the same
    // test as a wrong one. Exactly two keys are allowed: a third refuses the message.
    if (!message.is_object() || message.size() != 2 || stringAt(message, "query") != kind) return std::nullopt;
    return stringAt(message, "identifier");
}

constexpr const char* malformedAnswer = "malformed keeper answer";

// A terminal that is absent leaves `into` empty; one that is present must be valid.
bool readTerminal(const Message& message, std::string& into)
{
    // Asked first because stringAt gives nothing both for a missing key and for a non-string: a
    // terminal of null must be refused, not read as absent.
    if (!message.contains("terminal")) return true;
    auto terminal = stringAt(message, "terminal");
    if (!terminal || !validTerminalApplication(*terminal)) return false;
    into = std::move(*terminal);
    return true;
}

} // namespace

bool validTerminalApplication(std::string_view name) noexcept
{
    return bus_string::isWellKnownName(name);
}

// The six plain strings are written even when empty, because checkShowRequest demands their keys.
// The other fields are left out when unset, or when replace is false, and the reader then keeps
// the defaults of ShowRequest.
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
    if (request.replace) message["replace"] = true;
    if (request.urgency) message["urgency"] = *request.urgency;
    if (request.expireTimeout) message["expire"] = *request.expireTimeout;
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

    // Positional, in the order of ShowRequest's fields: swapping two strings there would swap
    // their values without a compile error. The terminal starts empty for readTerminal to fill. A
    // sound that is not a string reads as none.
    ShowRequest request{std::move(*identifier), std::move(*title), std::move(*body), std::move(*subtitle),
                        std::move(*thread),     stringAt(message, "sound"), {},     std::move(*bus)};
    if (!readTerminal(message, request.terminal)) return std::nullopt;
    if (const auto replace = message.find("replace"); replace != message.end()) {
        if (!replace->is_boolean()) return std::nullopt;
        request.replace = replace->get<bool>();
    }
    if (const auto urgency = message.find("urgency"); urgency != message.end()) {
        // The range is tested on the wide value before it is narrowed: 258 would become 2 as a
        // uint8_t.
        if (!urgency->is_number_unsigned() || urgency->get<std::uint64_t>() > 2) return std::nullopt;
        request.urgency = urgency->get<std::uint8_t>();
    }
    if (const auto expire = message.find("expire"); expire != message.end()) {
        // Signed integers count here, since -1 has a meaning. The bounds are checked at 64 bits,
        // so 2147483648 is refused before narrowing to 32 could turn it negative.
        if (!expire->is_number_integer() || expire->get<std::int64_t>() < -1 ||
            expire->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        request.expireTimeout = expire->get<std::int32_t>();
    }
    return request;
}

Message encode(const ShowAnswer& answer)
{
    // nlohmann reads a braced list of pairs that each begin with a string as an object, so server
    // id 7 gives {"id": 7}. Other encoders below use the same form.
    if (const auto* shown = std::get_if<Shown>(&answer)) return Message{{"id", shown->serverID}};
    // A server's text may hold invalid UTF-8, which nlohmann's dump throws on by default, so it is
    // repaired before it enters the message.
    const std::string reason = displayableText(unicode::repairedUtf8(std::get<Refused>(answer).reason),
                                               maximumReasonCharacters, maximumReasonBytes, false, "refused");
    return Message{{"error", reason}};
}

ShowAnswer checkShowAnswer(const Message& message)
{
    if (!message.is_object()) return Refused{malformedAnswer};
    const auto id = message.find("id");
    // A usable id decides the answer even if an error is there too; an id of another type falls
    // through to the error.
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
    // Compares the whole object, so one extra key makes it false.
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
    // The request carries no kind field: its one key tells what it is, so a second key refuses it.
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

Message encode(const ConfirmRequest& request)
{
    return Message{{"confirm", request.identifier}};
}

std::optional<ConfirmRequest> checkConfirmRequest(const Message& message)
{
    if (!message.is_object() || message.size() != 1) return std::nullopt;
    auto identifier = stringAt(message, "confirm");
    if (!identifier) return std::nullopt;
    return ConfirmRequest{std::move(*identifier)};
}

Message encode(const Confirmed& answer)
{
    return Message{{"confirmed", answer.holds}};
}

std::optional<Confirmed> checkConfirmed(const Message& message)
{
    if (!message.is_object() || message.size() != 1) return std::nullopt;
    const auto holds = message.find("confirmed");
    if (holds == message.end() || !holds->is_boolean()) return std::nullopt;
    return Confirmed{holds->get<bool>()};
}

Message encode(const RefusalQuery& query)
{
    return Message{{"query", "refusal"}, {"identifier", query.identifier}};
}

std::optional<RefusalQuery> checkRefusalQuery(const Message& message)
{
    auto identifier = identifierQuery(message, "refusal");
    if (!identifier) return std::nullopt;
    return RefusalQuery{std::move(*identifier)};
}

Message encode(const HoldsQuery& query)
{
    return Message{{"query", "holds"}, {"identifier", query.identifier}};
}

std::optional<HoldsQuery> checkHoldsQuery(const Message& message)
{
    auto identifier = identifierQuery(message, "holds");
    if (!identifier) return std::nullopt;
    return HoldsQuery{std::move(*identifier)};
}

Message encode(const HoldsAnswer& answer)
{
    // The word holds is the key of the answer but the value of "query" in the question, so neither
    // check accepts the other's message.
    return Message{{"holds", answer.holds}};
}

std::optional<HoldsAnswer> checkHoldsAnswer(const Message& message)
{
    if (!message.is_object() || message.size() != 1) return std::nullopt;
    const auto holds = message.find("holds");
    if (holds == message.end() || !holds->is_boolean()) return std::nullopt;
    return HoldsAnswer{holds->get<bool>()};
}

Message encode(const ClickTokenQuery& query)
{
    return Message{{"query", "click_token"}, {"identifier", query.identifier}};
}

std::optional<ClickTokenQuery> checkClickTokenQuery(const Message& message)
{
    auto identifier = identifierQuery(message, "click_token");
    if (!identifier) return std::nullopt;
    return ClickTokenQuery{std::move(*identifier)};
}

Message encode(const ClickToken& answer)
{
    return Message{{"click_token", answer.token}};
}

std::optional<ClickToken> checkClickToken(const Message& message)
{
    if (!message.is_object() || message.size() != 1) return std::nullopt;
    auto token = stringAt(message, "click_token");
    if (!token) return std::nullopt;
    return ClickToken{std::move(*token)};
}

Message encode(const RefusalReason& answer)
{
    // The key is present even without a reason. checkRefusalReason turns its null into a
    // RefusalReason with no reason, while an empty result there means that the message was no such
    // answer.
    return Message{{"refusal", answer.reason ? Message(*answer.reason) : Message(nullptr)}};
}

std::optional<RefusalReason> checkRefusalReason(const Message& message)
{
    if (!message.is_object() || message.size() != 1) return std::nullopt;
    const auto reason = message.find("refusal");
    if (reason == message.end()) return std::nullopt;
    if (reason->is_null()) return RefusalReason{};
    if (!reason->is_string()) return std::nullopt;
    return RefusalReason{reason->get<std::string>()};
}

Message encode(const ClickResponse& response)
{
    Message message{{"identifier", response.identifier},
                    {"action", response.action},
                    {"token", response.activationToken}};
    if (!response.terminal.empty()) message["terminal"] = response.terminal;
    return message;
}

std::optional<ClickResponse> checkClickResponse(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    auto identifier = stringAt(message, "identifier");
    auto action = stringAt(message, "action");
    auto token = stringAt(message, "token");
    // The action and token may be empty strings but not missing; unknown keys are ignored.
    if (!identifier || !action || !token) return std::nullopt;
    ClickResponse response{std::move(*identifier), std::move(*action), std::move(*token), {}};
    if (!readTerminal(message, response.terminal)) return std::nullopt;
    return response;
}

} // namespace protocol::keeper
