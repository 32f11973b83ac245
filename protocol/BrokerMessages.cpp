#include "BrokerMessages.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "KeeperMessages.hpp"

namespace protocol {
namespace {

// Each command's keys, "version" and "operation" included: a command has
// exactly these.
constexpr auto authorizeKeys = std::to_array<std::string_view>({"version", "operation"});
constexpr auto presentKeys = std::to_array<std::string_view>(
    {"version", "operation", "notification_id", "native_group", "title", "visible_summary", "attribution"});

bool hasExactlyKeys(const Message& message, std::span<const std::string_view> keys)
{
    return message.size() == keys.size() &&
           std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return message.contains(key); });
}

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
    const std::optional<std::string> word = CorvalaneProtocol::operationOf(message);
    if (word == "authorize" && hasExactlyKeys(message, authorizeKeys)) return AuthorizeCommand{};
    if (word == "present") return checkPresent(message);
    return std::nullopt;
}

std::string answerByEntry(std::chrono::steady_clock::time_point answerBy)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(answerBy.time_since_epoch());
    return std::string(answerByEnvironment) + "=" + std::to_string(micros.count());
}

namespace {

std::optional<std::chrono::steady_clock::time_point> answerByOfThisProcess()
{
    const char* text = std::getenv(answerByEnvironment);
    if (text == nullptr) return std::nullopt;
    std::int64_t micros = 0;
    const char* end = text + std::strlen(text);
    const auto [stopped, error] = std::from_chars(text, end, micros);
    if (error != std::errc() || stopped != end || text == end || micros <= 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(micros));
}

bool setToOne(const char* name)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::string_view(text) == "1";
}

std::string terminalApplicationOfThisProcess()
{
    const char* named = std::getenv(terminalApplicationEnvironment);
    return named != nullptr && keeper::validTerminalApplication(named) ? named : "";
}

} // namespace

std::string hostConfirmsEntry()
{
    return std::string(hostConfirmsEnvironment) + "=1";
}

std::string agentReplyEntry()
{
    return std::string(agentReplyEnvironment) + "=1";
}

std::string terminalApplicationEntry(const std::string& applicationID)
{
    return std::string(terminalApplicationEnvironment) + "=" + applicationID;
}

BrokerEnvironment brokerEnvironmentOfThisProcess()
{
    const bool hostConfirms = setToOne(hostConfirmsEnvironment);
    return {answerByOfThisProcess(), hostConfirms, hostConfirms && setToOne(agentReplyEnvironment),
            terminalApplicationOfThisProcess()};
}

} // namespace protocol
