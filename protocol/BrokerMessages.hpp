#pragma once

#include <optional>
#include <string>
#include <variant>

#include "CorvalaneProtocol.hpp"

// The one command the host writes on a broker's standard input; the broker
// answers with a status reply on its standard output.
namespace protocol {

// Reports whether notifications may be shown, asking the user if nobody has.
struct AuthorizeCommand {};

// Shows one notification.
struct PresentCommand {
    std::string notificationID;
    // The agent's runtime; notifications of one runtime are grouped.
    std::string nativeGroup;
    std::string title;
    std::string visibleSummary;
    std::string attribution;
};

using BrokerCommand = std::variant<AuthorizeCommand, PresentCommand>;

Message encode(const AuthorizeCommand& command);
Message encode(const PresentCommand& command);

// A command the broker carries out: "version" exactly 1, the operation's
// exact keys, and for "present" two identifiers and three texts that pass
// the display-text check within their limits. Nothing otherwise.
std::optional<BrokerCommand> checkBrokerCommand(const Message& message);

} // namespace protocol
