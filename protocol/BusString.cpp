#include "BusString.hpp"

#include <algorithm>

#include "Utf8.hpp"

namespace protocol::bus_string {

bool mayHold(char32_t scalar) noexcept
{
    if (scalar == 0 || scalar > 0x10FFFF) return false;
    if (scalar >= 0xD800 && scalar <= 0xDFFF) return false;
    if (scalar >= 0xFDD0 && scalar <= 0xFDEF) return false;
    return (scalar & 0xFFFE) != 0xFFFE;
}

std::string acceptable(std::string_view bytes)
{
    std::u32string scalars = unicode::repairedScalars(bytes);
    std::replace_if(scalars.begin(), scalars.end(), [](char32_t scalar) { return !mayHold(scalar); },
                    unicode::replacementCharacter);
    return unicode::toUtf8(scalars);
}

bool isWellKnownName(std::string_view name) noexcept
{
    if (name.empty() || name.size() > 255) return false;
    std::size_t elements = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string_view element = name.substr(start, end - start);
        if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
        for (char c : element)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
        ++elements;
        if (end == name.size()) break;
        start = end + 1;
    }
    return elements >= 2;
}

} // namespace protocol::bus_string
