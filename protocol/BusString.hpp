#pragma once

#include <string>
#include <string_view>

// What a D-Bus string may hold, as its strictest reader checks it. Beyond what
// the wire format requires (well-formed UTF-8, no U+0000), sd-bus refuses the
// noncharacters U+FDD0...U+FDEF and U+nFFFE/U+nFFFF of every plane, so a
// Notify carrying one would never be sent.
namespace protocol::bus_string {

bool mayHold(char32_t scalar) noexcept;

// `bytes` as a string every D-Bus peer accepts: each ill-formed sequence and
// each scalar that may not be held becomes U+FFFD; anything else is unchanged.
std::string acceptable(std::string_view bytes);

// A well-known bus name: at most 255 characters, two or more dot-separated
// elements of [A-Za-z0-9_-], none empty or starting with a digit.
bool isWellKnownName(std::string_view name) noexcept;
// A unique connection name, as the bus daemon gives them: ':' and two or more
// dot-separated elements of [A-Za-z0-9_-], at most 255 characters.
bool isUniqueName(std::string_view name) noexcept;

} // namespace protocol::bus_string
