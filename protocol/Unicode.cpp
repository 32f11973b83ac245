#include "Unicode.hpp"

#include <utf8proc.h>

namespace protocol::unicode {

std::vector<std::size_t> graphemeClusterStarts(std::u32string_view scalars)
{
    std::vector<std::size_t> starts;
    if (scalars.empty()) return starts;
    starts.push_back(0);
    // Carried from pair to pair, because some boundaries depend on more than two neighbours: four
    // regional indicators form two flags, with starts 0 and 2.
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
    // Tab to carriage return and NEL are control characters by category, so the separator
    // categories below would miss them.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

bool isControlOrFormat(char32_t scalar)
{
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

} // namespace protocol::unicode
