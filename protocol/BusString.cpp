/*
 * Decides what text and which names may go on the bus: strings are repaired scalar by scalar,
 * while names are only accepted or refused.
 */
#include "BusString.hpp"

#include <algorithm>

#include "Utf8.hpp"

namespace protocol::bus_string {

bool mayHold(char32_t scalar) noexcept
{
    if (scalar == 0 || scalar > 0x10FFFF) return false;
    if (scalar >= 0xD800 && scalar <= 0xDFFF) return false;
    if (scalar >= 0xFDD0 && scalar <= 0xFDEF) return false;
    // Catches the last two scalars of each plane at once: 0x1FFFF masks to 0xFFFE and is refused,
    // 0xFFFD masks to 0xFFFC and passes.
    return (scalar & 0xFFFE) != 0xFFFE;
}

std::string acceptable(std::string_view bytes)
{
    // Decoding repairs ill-formed bytes first, so the replacement below sees only scalars; U+FFFD
    // itself passes mayHold.
    std::u32string scalars = unicode::repairedScalars(bytes);
    std::replace_if(scalars.begin(), scalars.end(), [](char32_t scalar) { return !mayHold(scalar); },
                    unicode::replacementCharacter);
    return unicode::toUtf8(scalars);
}

namespace {

// Two or more dot-separated elements of [A-Za-z0-9_-], none empty; only a
// unique name's may start with a digit.
bool dottedElements(std::string_view name, bool digitFirst) noexcept
{
    std::size_t elements = 0;
    std::size_t start = 0;
    while (true) {
        // Without a further dot the element runs to the end of the name. After a trailing dot, as
        // in "a.", `start` equals the size and the empty element is refused.
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string_view element = name.substr(start, end - start);
        if (element.empty() || (!digitFirst && element[0] >= '0' && element[0] <= '9')) return false;
        for (char c : element)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
        ++elements;
        if (end == name.size()) break;
        start = end + 1;
    }
    return elements >= 2;
}

} // namespace

bool isWellKnownName(std::string_view name) noexcept
{
    return !name.empty() && name.size() <= 255 && dottedElements(name, false);
}

bool isUniqueName(std::string_view name) noexcept
{
    // The colon counts towards the 255 but is cut off before the elements are checked: ":1.42" is
    // checked as "1.42".
    return name.size() >= 2 && name.size() <= 255 && name[0] == ':' && dottedElements(name.substr(1), true);
}

} // namespace protocol::bus_string
