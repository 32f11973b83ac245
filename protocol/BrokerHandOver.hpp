#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CorvalaneProtocol.hpp"
#include "Presentation.hpp"

// What the host, a broker and the session's keeper hand one another around a
// broker's run, beside the frames of BrokerMessages and KeeperMessages: the
// environment the host starts a broker with, the descriptor it passes, and
// the one-byte tokens that decide whether a shown notification stands. In
// the order they are used.
namespace protocol {

// 1. The host starts a broker with these in its environment; the broker
// reads them once, where it starts (brokerEnvironmentOfThisProcess).

// Host writes, broker reads: when the host kills the broker, in microseconds
// on the steady (monotonic) clock every process of the machine shares; the
// broker's waits end early enough to answer by then.
inline constexpr const char* answerByEnvironment = "CORVALANE_ANSWER_BY";
// Host writes "1", broker reads: the host confirms a "delivered" with
// `hostConfirmation` (3.) before it passes the word on. One run without it
// lets the notification stand once the status is written.
inline constexpr const char* hostConfirmsEnvironment = "CORVALANE_HOST_CONFIRMS";
// Host writes "1" beside CORVALANE_HOST_CONFIRMS, broker reads: the agent's
// connection is on `agentReplyDescriptor`, which the host passes. The
// broker keeps it from every child it starts.
inline constexpr const char* agentReplyEnvironment = "CORVALANE_AGENT_REPLY";
inline constexpr int agentReplyDescriptor = 3;
// Host writes, broker reads and names in its show request to the keeper:
// the terminal application a click on the notification is handed to. It
// travels beside the "present" command, whose keys are fixed.
inline constexpr const char* terminalApplicationEnvironment = "CORVALANE_TERMINAL_APPLICATION";
// Host writes from its settings, broker reads and puts them in its show
// request to the keeper: how the host wants the notification shown.
namespace presentation_environment {
inline constexpr const char* replace = "CORVALANE_REPLACE";
inline constexpr const char* urgency = "CORVALANE_URGENCY";
inline constexpr const char* sound = "CORVALANE_SOUND";
inline constexpr const char* expireTimeout = "CORVALANE_EXPIRE_MS";
} // namespace presentation_environment

// The host's "NAME=value" entries for a broker's environment.
std::string answerByEntry(std::chrono::steady_clock::time_point answerBy);
std::string hostConfirmsEntry();
std::string agentReplyEntry();
std::string terminalApplicationEntry(const std::string& applicationID);
std::vector<std::string> presentationEnvironmentEntries(const Presentation& presentation);
std::string handOverEntry();

// Host writes "1" (beside CORVALANE_HOST_CONFIRMS and none of the other
// variables above), broker reads: a spare, started before the host has a
// command for it, with one end of a message socket pair
// (sys::messagePair) on `handOverDescriptor`. The broker writes `spareReady`
// there once it waits, unless the hand-over has come; the host then hands
// over the command's HandOver (below), as a frame, with the agent's
// connection passed beside it when it hands that over, and writes the
// command on the broker's standard input as ever. A broker whose channel
// ends without a hand-over (or with one that does not pass its check) was
// given nothing to do: it ends at once and writes nothing.
inline constexpr const char* handOverEnvironment = "CORVALANE_HANDOVER";
inline constexpr int handOverDescriptor = 3;
inline constexpr std::uint8_t spareReady = 'w';
inline constexpr std::size_t maximumHandOverBytes = 1024;

// Each is this broker's alone: a keeper a broker starts drops all of them,
// so that neither it nor the click brokers it starts act on one broker's run.
inline constexpr std::array<const char*, 9> brokersOwnEnvironment{
    answerByEnvironment,
    hostConfirmsEnvironment,
    agentReplyEnvironment,
    terminalApplicationEnvironment,
    presentation_environment::replace,
    presentation_environment::urgency,
    presentation_environment::sound,
    presentation_environment::expireTimeout,
    handOverEnvironment,
};

// The answer-by time `text` names (microseconds on the steady clock), when
// it is one: a number the clock can hold, no further from `now` than any
// host waits for a broker (an "authorize" may wait on the user). One too far
// off, or none at all, is no time: the broker then keeps to its own limits.
// The one check of the value, wherever it travels.
std::optional<std::chrono::steady_clock::time_point> answerByFrom(std::string_view text,
                                                                  std::chrono::steady_clock::time_point now);
// The same for the number a spare's hand-over carries.
std::optional<std::chrono::steady_clock::time_point> answerByFrom(std::int64_t micros,
                                                                  std::chrono::steady_clock::time_point now);

// What the host set in a broker's environment, as this process has it.
struct BrokerEnvironment {
    // When the host kills it, if it gave a valid time.
    std::optional<std::chrono::steady_clock::time_point> answerBy;
    bool hostConfirms = false;
    // The agent's connection is on agentReplyDescriptor; only with hostConfirms.
    bool agentReply = false;
    // Empty unless keeper::validTerminalApplication accepts it.
    std::string terminalApplication;
    // The defaults, changed by each variable set to a valid value.
    Presentation presentation;
    // Started as a spare: all of the above but hostConfirms comes with the
    // hand-over.
    bool spare = false;
};
BrokerEnvironment brokerEnvironmentOfThisProcess();

// What a spare is handed for its command: what a broker started with its
// command has in its environment.
struct HandOver {
    std::chrono::steady_clock::time_point answerBy;
    // A well-known bus name (keeper::validTerminalApplication), or empty.
    std::string terminalApplication;
    // The host's settings when the agent asked.
    Presentation presentation;
};
Message encode(const HandOver& handOver);
// "answer_by" a time answerByFrom takes, in microseconds; "terminal", when there, a
// terminal application; "replace", "urgency", "sound" and "expire" the
// presentation's values in their ranges. Nothing otherwise.
std::optional<HandOver> checkHandOver(const Message& message);

// 2. The broker asks the keeper to show (a ShowRequest on the keeper's
// socket).
namespace keeper {
// Keeper writes on accept, broker (and the host's inquiries) read: a broker
// that never saw it knows its request was not taken and may try again.
inline constexpr std::uint8_t greeting = 'g';
} // namespace keeper

// 3. The broker answers the host with its status frame on its standard
// output; for a "delivered", the host keeps the broker's standard input open.

// Host writes on the broker's standard input right before it passes the word
// on, broker reads after the host closes it: the word reaches the agent.
// Without it the broker lets its notification be withdrawn.
inline constexpr std::uint8_t hostConfirmation = 'y';
// Host writes right after the word is out, then closes the broker's input;
// broker reads it with `hostConfirmation`. A confirmation without it (the
// host died between the two) has the broker write the word to the agent on
// agentReplyDescriptor itself.
inline constexpr std::uint8_t hostReplied = 'r';

// 4. The broker stands behind the notification.
namespace keeper {
// Broker writes on the channel of its shown notification, keeper reads: the
// broker's "delivered" is on its way. A keeper that does not hear it, and
// sees the channel close, withdraws the notification.
inline constexpr std::uint8_t acknowledgement = 'k';
// Keeper writes once the confirmation is in its record (Record),
// broker reads: a broker that sees the keeper end instead tells the keeper
// that comes next (a ConfirmRequest).
inline constexpr std::uint8_t noted = 'n';
} // namespace keeper

} // namespace protocol
