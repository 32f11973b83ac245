#pragma once

#include <optional>
#include <string>
#include <variant>

#include "CorvalaneProtocol.hpp"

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

// A request as the system checks its own messages: "version" exactly 1,
// "operation" one of the three request words, exactly that operation's keys,
// and every other value a string. Anything else is nothing (answered "failed").
// Field contents (identifiers, text) are not judged here.
std::optional<Request> checkRequest(const Message& message);
