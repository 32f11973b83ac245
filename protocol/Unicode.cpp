#include "Unicode.hpp"

#include <utf8proc.h>

namespace unicode {

std::optional<std::u32string> scalars(std::string_view utf8)
{
    std::u32string result;
    result.reserve(utf8.size());
    auto* at = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(utf8.size());
    while (left > 0) {
        utf8proc_int32_t scalar = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(at, left, &scalar);
        if (used <= 0 || scalar < 0) return std::nullopt;
        result.push_back(static_cast<char32_t>(scalar));
        at += used;
        left -= used;
    }
    return result;
}

std::string toUtf8(std::u32string_view scalars)
{
    std::string result;
    result.reserve(scalars.size());
    utf8proc_uint8_t buffer[4];
    for (char32_t scalar : scalars) {
        const utf8proc_ssize_t size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), buffer);
        result.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    }
    return result;
}

std::vector<std::size_t> graphemeClusterStarts(std::u32string_view scalars)
{
    std::vector<std::size_t> starts;
    if (scalars.empty()) return starts;
    starts.push_back(0);
    utf8proc_int32_t state = 0;
    for (std::size_t i = 1; i < scalars.size(); ++i) {
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(scalars[i - 1]),
                                             static_cast<utf8proc_int32_t>(scalars[i]), &state))
            starts.push_back(i);
    }
    return starts;
}

std::size_t graphemeClusterCount(std::u32string_view scalars)
{
    return graphemeClusterStarts(scalars).size();
}

bool isWhiteSpaceOrLineBreak(char32_t scalar)
{
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

bool isControlOrFormat(char32_t scalar)
{
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

} // namespace unicode
