/*
 * Carries a broker's start settings between processes in two forms: environment entries and a
 * HandOver message. The entry functions and encode write them; brokerEnvironmentOfThisProcess and
 * checkHandOver read them back. The two readers differ in strictness: a bad variable only loses
 * its own setting, while one bad field refuses the whole message. The deadline travels as an
 * absolute steady-clock reading in microseconds, so it has meaning only between processes that
 * share that clock.
 */
#include "BrokerHandOver.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "KeeperMessages.hpp"
#include "Timing.hpp"

namespace protocol {
namespace {

std::optional<std::chrono::steady_clock::time_point> answerByOfThisProcess()
{
    const char* text = std::getenv(answerByEnvironment);
    if (text == nullptr) return std::nullopt;
    return answerByFrom(text, std::chrono::steady_clock::now());
}

// Only the exact text "1" counts; unset, "true" and "01" all read as off.
bool setToOne(const char* name)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::string_view(text) == "1";
}

std::string terminalApplicationOfThisProcess()
{
    const char* named = std::getenv(terminalApplicationEnvironment);
    // An invalid name is treated like an unset one and gives an empty string.
    return named != nullptr && keeper::validTerminalApplication(named) ? named : "";
}

// The whole text must be one decimal number in range: "", "1x", " 1" and "+1" all give nothing, as
// does a number too large for long long.
std::optional<long long> number(const char* name, long long lowest, long long highest)
{
    const char* text = std::getenv(name);
    if (text == nullptr) return std::nullopt;
    const std::string_view value(text);
    long long parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error != std::errc() || end != value.data() + value.size() || parsed < lowest || parsed > highest)
        return std::nullopt;
    return parsed;
}

Presentation presentationOfThisProcess()
{
    namespace names = presentation_environment;
    // Starts from the defaults and overwrites only what parses, so an urgency of 7 keeps the
    // default urgency without affecting the other fields.
    Presentation presentation;
    if (const auto replace = number(names::replace, 0, 1)) presentation.replace = *replace == 1;
    if (const auto urgency = number(names::urgency, 0, 2)) presentation.urgency = static_cast<std::uint8_t>(*urgency);
    if (const auto sound = number(names::sound, 0, 1)) presentation.sound = *sound == 1;
    // The upper limit is the largest int32_t, so the cast below cannot change the value.
    if (const auto expire = number(names::expireTimeout, -1, 0x7fffffff))
        presentation.expireTimeout = static_cast<std::int32_t>(*expire);
    return presentation;
}

} // namespace

std::optional<std::chrono::steady_clock::time_point> answerByFrom(std::string_view text,
                                                                  std::chrono::steady_clock::time_point now)
{
    std::int64_t micros = 0;
    const auto [stopped, error] = std::from_chars(text.data(), text.data() + text.size(), micros);
    // Checking where parsing stopped refuses trailing characters, and a number beyond 64 bits is
    // reported through `error`.
    if (error != std::errc() || stopped != text.data() + text.size() || text.empty()) return std::nullopt;
    return answerByFrom(micros, now);
}

std::optional<std::chrono::steady_clock::time_point> answerByFrom(std::int64_t micros,
                                                                  std::chrono::steady_clock::time_point now)
{
    using Clock = std::chrono::steady_clock;
    // Only zero and negative numbers are refused as too early. A positive time already past is
    // accepted, so a caller can receive a deadline that has expired.
    if (micros <= 0) return std::nullopt;
    // Compared in microseconds, which hold any such number: the clock's own
    // unit may not.
    const auto farthest = std::chrono::duration_cast<std::chrono::microseconds>(
        (now + timing::authorizeDeadline).time_since_epoch());
    // This bound also protects the conversion below: nothing later than `farthest` can overflow
    // the clock's finer unit. If `farthest` is 160 s, 160000000 passes and 160000001 is refused.
    if (std::chrono::microseconds(micros) > farthest) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(micros)));
}

std::string answerByEntry(std::chrono::steady_clock::time_point answerBy)
{
    // The cast drops any fraction of a microsecond, so the deadline read back is never later than
    // the one given.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(answerBy.time_since_epoch());
    return std::string(answerByEnvironment) + "=" + std::to_string(micros.count());
}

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

std::vector<std::string> presentationEnvironmentEntries(const Presentation& presentation)
{
    namespace names = presentation_environment;
    // The flags are written as 0 or 1 because number() on the reading side accepts nothing else
    // for them.
    return {
        std::string(names::replace) + "=" + (presentation.replace ? "1" : "0"),
        std::string(names::urgency) + "=" + std::to_string(presentation.urgency),
        std::string(names::sound) + "=" + (presentation.sound ? "1" : "0"),
        std::string(names::expireTimeout) + "=" + std::to_string(presentation.expireTimeout),
    };
}

std::string handOverEntry()
{
    return std::string(handOverEnvironment) + "=1";
}

BrokerEnvironment brokerEnvironmentOfThisProcess()
{
    const bool hostConfirms = setToOne(hostConfirmsEnvironment);
    // With the hand-over flag set, the deadline, terminal and presentation variables are not read
    // at all; only the host-confirms flag is still taken from the environment. These initialisers
    // are positional and must follow the member order of BrokerEnvironment.
    if (setToOne(handOverEnvironment)) return {std::nullopt, hostConfirms, false, "", {}, true};
    // The agent-reply flag counts only together with host-confirms; alone it reads as false.
    return {answerByOfThisProcess(), hostConfirms, hostConfirms && setToOne(agentReplyEnvironment),
            terminalApplicationOfThisProcess(), presentationOfThisProcess(), false};
}

Message encode(const HandOver& handOver)
{
    Message message;
    message["answer_by"] =
        std::chrono::duration_cast<std::chrono::microseconds>(handOver.answerBy.time_since_epoch()).count();
    // Leaving the key out is how "no terminal" is expressed; checkHandOver then expects five keys
    // instead of six.
    if (!handOver.terminalApplication.empty()) message["terminal"] = handOver.terminalApplication;
    message["replace"] = handOver.presentation.replace;
    message["urgency"] = handOver.presentation.urgency;
    message["sound"] = handOver.presentation.sound;
    message["expire"] = handOver.presentation.expireTimeout;
    return message;
}

namespace {

// An integer within [lowest, highest], of any JSON integer kind.
std::optional<std::int64_t> integer(const Message& message, const char* key, std::int64_t lowest, std::int64_t highest)
{
    const auto found = message.find(key);
    if (found == message.end() || !found->is_number_integer()) return std::nullopt;
    // Tested before the signed read, where a huge unsigned value would wrap: 18446744073709551615
    // would become -1, which is a valid "expire".
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(highest))
        return std::nullopt;
    const std::int64_t value = found->get<std::int64_t>();
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

std::optional<bool> boolean(const Message& message, const char* key)
{
    const auto found = message.find(key);
    // A JSON 0 or 1 is refused here, unlike in the environment form.
    if (found == message.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

} // namespace

std::optional<HandOver> checkHandOver(const Message& message)
{
    // This range only ensures a positive 64-bit number; answerByFrom applies the real upper limit,
    // measured from the current time.
    const auto micros = integer(message, "answer_by", 1, INT64_MAX);
    const auto answerBy = micros ? answerByFrom(*micros, std::chrono::steady_clock::now()) : std::nullopt;
    const auto replace = boolean(message, "replace");
    const auto urgency = integer(message, "urgency", 0, 2);
    const auto sound = boolean(message, "sound");
    const auto expire = integer(message, "expire", -1, 0x7fffffff);
    const auto terminal = message.find("terminal");
    const bool named = terminal != message.end();
    // With the five required keys known to be present, the size check leaves no room for an
    // unknown key.
    if (!answerBy || !replace || !urgency || !sound || !expire || message.size() != (named ? 6u : 5u))
        return std::nullopt;
    HandOver handOver{*answerBy,
                      {},
                      {*replace, static_cast<std::uint8_t>(*urgency), *sound, static_cast<std::int32_t>(*expire)}};
    if (named) {
        // The type is tested first, because get would throw on a value that is not a string. A bad
        // terminal refuses the message instead of being ignored.
        if (!terminal->is_string() || !keeper::validTerminalApplication(terminal->get<std::string>()))
            return std::nullopt;
        handOver.terminalApplication = terminal->get<std::string>();
    }
    return handOver;
}

} // namespace protocol
