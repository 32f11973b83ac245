#pragma once

#include <optional>
#include <string>
#include <variant>

#include "CorvalaneProtocol.hpp"

// What a client sends the host: the agent's "notify", and the broker's
// "activate" and "activation_yielded" after a click. The host answers each
// with a status reply (CorvalaneProtocol::statusResponse).
namespace protocol {

struct NotifyRequest {
    std::string runtimeID;
    std::string title;
    std::string summary;
};

struct ActivateRequest {
    std::string notificationID;
};

struct ActivationYieldedRequest {
    std::string notificationID;
};

using Request = std::variant<NotifyRequest, ActivateRequest, ActivationYieldedRequest>;

Message encode(const NotifyRequest& request);
Message encode(const ActivateRequest& request);
Message encode(const ActivationYieldedRequest& request);

// A request as the system checks its own messages: "version" exactly 1,
// "operation" one of the three request words, exactly that operation's keys,
// and every other value a string. Anything else is nothing (answered "failed").
// Field contents (identifiers, text) are the host's to judge.
std::optional<Request> checkRequest(const Message& message);

} // namespace protocol
