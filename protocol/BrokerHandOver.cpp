#include "BrokerHandOver.hpp"

#include <charconv>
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
    Presentation presentation;
    if (const auto replace = number(names::replace, 0, 1)) presentation.replace = *replace == 1;
    if (const auto urgency = number(names::urgency, 0, 2)) presentation.urgency = static_cast<std::uint8_t>(*urgency);
    if (const auto sound = number(names::sound, 0, 1)) presentation.sound = *sound == 1;
    if (const auto expire = number(names::expireTimeout, -1, 0x7fffffff))
        presentation.expireTimeout = static_cast<std::int32_t>(*expire);
    return presentation;
}

} // namespace

std::optional<std::chrono::steady_clock::time_point> answerByFrom(std::string_view text,
                                                                  std::chrono::steady_clock::time_point now)
{
    using Clock = std::chrono::steady_clock;
    std::int64_t micros = 0;
    const auto [stopped, error] = std::from_chars(text.data(), text.data() + text.size(), micros);
    if (error != std::errc() || stopped != text.data() + text.size() || text.empty() || micros <= 0) return std::nullopt;
    // Compared in microseconds, which hold any such number: the clock's own
    // unit may not.
    const auto farthest = std::chrono::duration_cast<std::chrono::microseconds>(
        (now + timing::authorizeDeadline).time_since_epoch());
    if (std::chrono::microseconds(micros) > farthest) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(micros)));
}

std::string answerByEntry(std::chrono::steady_clock::time_point answerBy)
{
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
    return {
        std::string(names::replace) + "=" + (presentation.replace ? "1" : "0"),
        std::string(names::urgency) + "=" + std::to_string(presentation.urgency),
        std::string(names::sound) + "=" + (presentation.sound ? "1" : "0"),
        std::string(names::expireTimeout) + "=" + std::to_string(presentation.expireTimeout),
    };
}

BrokerEnvironment brokerEnvironmentOfThisProcess()
{
    const bool hostConfirms = setToOne(hostConfirmsEnvironment);
    return {answerByOfThisProcess(), hostConfirms, hostConfirms && setToOne(agentReplyEnvironment),
            terminalApplicationOfThisProcess(), presentationOfThisProcess()};
}

} // namespace protocol
