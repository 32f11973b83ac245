#include "BusString.hpp"

#include <algorithm>

#include "Utf8.hpp"

namespace busString {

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

} // namespace busString
