/*
 * Turns a parsed JSON message into a typed request, or into nothing at the first check that fails:
 * object, version, operation word, then that operation's keys. text() looks a key up without
 * testing the result, so it may be called only for keys that hasExactStringKeys has just accepted.
 */
#include "RequestCheck.hpp"

#include <initializer_list>
#include <string_view>

namespace {

// "version" and "operation" are tested by the caller; the rest must be strings.
bool hasExactStringKeys(const Message& message, std::initializer_list<std::string_view> keys)
{
    // The 2 stands for "version" and "operation", so "notify" needs 3 + 2 = 5 members. With the
    // size equal and every listed key found, there is no room for an unknown key.
    if (message.size() != keys.size() + 2) return false;
    for (std::string_view key : keys) {
        const auto found = message.find(key);
        if (found == message.end() || !found->is_string()) return false;
    }
    return true;
}

std::string text(const Message& message, std::string_view key)
{
    return message.find(key)->get<std::string>();
}

} // namespace

std::optional<Request> checkRequest(const Message& message)
{
    if (!message.is_object()) return std::nullopt;
    const auto version = message.find("version");
    if (version == message.end() || !CorvalaneProtocol::isVersion(*version)) return std::nullopt;
    const auto operation = message.find("operation");
    if (operation == message.end() || !operation->is_string()) return std::nullopt;
    const std::string& word = operation->get_ref<const std::string&>();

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
