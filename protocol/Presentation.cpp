/*
 * Carries a Presentation through the environment as text: one function writes its four fields as
 * NAME=value entries, the other reads them back from this process's own environment. Names and
 * value ranges must agree on both sides.
 */
#include "Presentation.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace protocol {
namespace {

std::optional<long long> number(const char* name, long long lowest, long long highest)
{
    const char* text = std::getenv(name);
    if (text == nullptr) return std::nullopt;
    const std::string_view value(text);
    long long parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The whole text must be a number in range: an empty one, 2x or +1 gives nothing.
    if (error != std::errc() || end != value.data() + value.size() || parsed < lowest || parsed > highest)
        return std::nullopt;
    return parsed;
}

} // namespace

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

Presentation presentationOfThisProcess()
{
    namespace names = presentation_environment;
    Presentation presentation;
    // Each field is read alone, so a missing or bad entry keeps only its own default: urgency 3 is
    // out of range and stays 1.
    if (const auto replace = number(names::replace, 0, 1)) presentation.replace = *replace == 1;
    if (const auto urgency = number(names::urgency, 0, 2)) presentation.urgency = static_cast<std::uint8_t>(*urgency);
    if (const auto sound = number(names::sound, 0, 1)) presentation.sound = *sound == 1;
    if (const auto expire = number(names::expireTimeout, -1, 0x7fffffff))
        presentation.expireTimeout = static_cast<std::int32_t>(*expire);
    return presentation;
}

} // namespace protocol
