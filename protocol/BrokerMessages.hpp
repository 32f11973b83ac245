#pragma once

#include <chrono>
#include <cstdint>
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

// When the host kills the broker, on the steady (monotonic) clock that every
// process of the machine shares; the host sets it in each broker's
// environment, and the broker's waits end early enough to answer by then.
inline constexpr const char* answerByEnvironment = "CORVALANE_ANSWER_BY";
// The "NAME=value" entry for a broker killed at `answerBy`.
std::string answerByEntry(std::chrono::steady_clock::time_point answerBy);

// Set by a host that confirms a broker's "delivered": it keeps the broker's
// standard input open, writes `hostConfirmation` there right before it passes
// the word on, and closes it once the word is out. Such a broker lets its
// notification stand only on that byte, read after the close; one run without
// the variable lets it stand once its status is written.
inline constexpr const char* hostConfirmsEnvironment = "CORVALANE_HOST_CONFIRMS";
inline constexpr std::uint8_t hostConfirmation = 'y';
std::string hostConfirmsEntry();

// Set by a host that also hands the broker its agent's connection, on
// descriptor `agentReplyDescriptor`. After its confirmation and the word it
// passed on, the host writes `hostReplied`; a confirmation the host did not
// follow with that byte (it died between the two) is finished by the broker,
// which writes the word to the agent itself. Either way the agent hears what
// the notification's fate says.
inline constexpr const char* agentReplyEnvironment = "CORVALANE_AGENT_REPLY";
inline constexpr int agentReplyDescriptor = 3;
inline constexpr std::uint8_t hostReplied = 'r';
std::string agentReplyEntry();

// The terminal application a click on this broker's notification is handed
// to, named by the host beside the "present" command, whose keys are fixed.
// The broker passes it on in its request to the keeper.
inline constexpr const char* terminalApplicationEnvironment = "CORVALANE_TERMINAL_APPLICATION";
std::string terminalApplicationEntry(const std::string& applicationID);

// What the host set in a broker's environment, as this process has it: read
// once, where the broker starts, and handed on from there.
struct BrokerEnvironment {
    // When the host kills it, if it gave a valid time.
    std::optional<std::chrono::steady_clock::time_point> answerBy;
    bool hostConfirms = false;
    // The agent's connection is on agentReplyDescriptor.
    bool agentReply = false;
    // Empty unless keeper::validTerminalApplication accepts it.
    std::string terminalApplication;
};
BrokerEnvironment brokerEnvironmentOfThisProcess();

} // namespace protocol
