/*
 * Converts the three client requests between their structs and JSON messages. Each encode overload
 * starts from operationMessage, which supplies "version" and "operation", and adds its own fields.
 * checkRequest goes the other way: operationOf settles those two keys first, then the operation
 * word picks the key set to test, and the fields are copied out once that test has passed.
 */
#include "AgentMessages.hpp"

#include <initializer_list>
#include <string_view>

namespace protocol {
namespace {

// "version" and "operation" are tested by the caller; the rest must be strings.
bool hasExactStringKeys(const Message& message, std::initializer_list<std::string_view> keys)
{
    // The 2 stands for "version" and "operation". Object keys are unique, so an equal count plus
    // the presence of each listed key rules out extras: a "notify" needs 3 + 2 = 5 keys, and a
    // sixth one is refused.
    if (message.size() != keys.size() + 2) return false;
    for (std::string_view key : keys) {
        const auto found = message.find(key);
        if (found == message.end() || !found->is_string()) return false;
    }
    return true;
}

// Requires that hasExactStringKeys has accepted `key`: the result of find is dereferenced without
// a test.
std::string text(const Message& message, std::string_view key)
{
    return message.find(key)->get<std::string>();
}

} // namespace

Message encode(const NotifyRequest& request)
{
    Message message = CorvalaneProtocol::operationMessage("notify");
    message["runtime_id"] = request.runtimeID;
    message["title"] = request.title;
    message["summary"] = request.summary;
    return message;
}

Message encode(const ActivateRequest& request)
{
    Message message = CorvalaneProtocol::operationMessage("activate");
    message["notification_id"] = request.notificationID;
    return message;
}

Message encode(const ActivationYieldedRequest& request)
{
    Message message = CorvalaneProtocol::operationMessage("activation_yielded");
    message["notification_id"] = request.notificationID;
    return message;
}

std::optional<Request> checkRequest(const Message& message)
{
    const std::optional<std::string> word = CorvalaneProtocol::operationOf(message);
    // Nothing here means a wrong version or an unusable operation, so the branches below need not
    // look at either key again.
    if (!word) return std::nullopt;
    if (word == "notify") {
        if (!hasExactStringKeys(message, {"runtime_id", "title", "summary"})) return std::nullopt;
        return NotifyRequest{text(message, "runtime_id"), text(message, "title"), text(message, "summary")};
    }
    if (word == "activate") {
        if (!hasExactStringKeys(message, {"notification_id"})) return std::nullopt;
        return ActivateRequest{text(message, "notification_id")};
    }
    if (word == "activation_yielded") {
        if (!hasExactStringKeys(message, {"notification_id"})) return std::nullopt;
        return ActivationYieldedRequest{text(message, "notification_id")};
    }
    return std::nullopt;
}

} // namespace protocol
