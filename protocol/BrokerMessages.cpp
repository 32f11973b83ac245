/*
 * Turns the host's two commands into JSON messages and back. Encoding starts from the shared
 * version and operation fields and checks no values, so a bad text is refused only on reading.
 * Decoding picks the command by its operation word, then demands its exact key set before any
 * value is looked at; whatever fails yields nothing, with no reason given.
 */
#include "BrokerMessages.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "KeeperMessages.hpp"

namespace protocol {
namespace {

// Each command's keys, "version" and "operation" included: a command has
// exactly these.
constexpr auto authorizeKeys = std::to_array<std::string_view>({"version", "operation"});
// A key added here must also be written by encode and read by checkPresent, or the two sides
// refuse each other's messages.
constexpr auto presentKeys = std::to_array<std::string_view>(
    {"version", "operation", "notification_id", "native_group", "title", "visible_summary", "attribution"});

bool hasExactlyKeys(const Message& message, std::span<const std::string_view> keys)
{
    // Keys in an object are unique, so equal counts plus every expected key present leave no room
    // for an extra one: seven keys with "title" misspelt pass the count but fail the search.
    return message.size() == keys.size() &&
           std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return message.contains(key); });
}

// The pointer refers into `message` and lasts only as long as it does; null stands for an absent
// key, as the validators expect.
const nlohmann::json* valueOf(const Message& message, const char* key)
{
    const auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
}

std::optional<PresentCommand> checkPresent(const Message& message)
{
    if (!hasExactlyKeys(message, presentKeys)) return std::nullopt;
    auto notificationID = CorvalaneProtocol::validOpaqueID(valueOf(message, "notification_id"));
    auto nativeGroup = CorvalaneProtocol::validOpaqueID(valueOf(message, "native_group"));
    auto title = CorvalaneProtocol::validDisplayText(valueOf(message, "title"),
                                                     CorvalaneProtocol::maximumTitleCharacters, false);
    // The only one of the three texts that may hold tabs and line feeds.
    auto visibleSummary = CorvalaneProtocol::validDisplayText(
        valueOf(message, "visible_summary"), CorvalaneProtocol::maximumVisibleSummaryCharacters, true);
    auto attribution = CorvalaneProtocol::validDisplayText(valueOf(message, "attribution"),
                                                           CorvalaneProtocol::maximumAttributionCharacters, false);
    if (!notificationID || !nativeGroup || !title || !visibleSummary || !attribution) return std::nullopt;
    return PresentCommand{std::move(*notificationID), std::move(*nativeGroup), std::move(*title),
                          std::move(*visibleSummary), std::move(*attribution)};
}

} // namespace

Message encode(const AuthorizeCommand&)
{
    return CorvalaneProtocol::operationMessage("authorize");
}

Message encode(const PresentCommand& command)
{
    Message message = CorvalaneProtocol::operationMessage("present");
    message["notification_id"] = command.notificationID;
    message["native_group"] = command.nativeGroup;
    message["title"] = command.title;
    message["visible_summary"] = command.visibleSummary;
    message["attribution"] = command.attribution;
    return message;
}

std::optional<BrokerCommand> checkBrokerCommand(const Message& message)
{
    // Empty unless "version" is 1, and an empty optional equals neither word, so such a message
    // falls through to the end.
    const std::optional<std::string> word = CorvalaneProtocol::operationOf(message);
    if (word == "authorize" && hasExactlyKeys(message, authorizeKeys)) return AuthorizeCommand{};
    if (word == "present") return checkPresent(message);
    return std::nullopt;
}

} // namespace protocol
