#include "CorvalaneProtocol.hpp"
#include "Unicode.hpp"

#include <algorithm>

// Text a user will see: not blank, at most `maximumCharacters` grapheme
// clusters counted over the untrimmed string, and free of control and format
// characters (tab and line feed pass when newlines are allowed; CR never does).
std::optional<std::string> CorvalaneProtocol::validDisplayText(const nlohmann::json* value,
                                                               std::int64_t maximumCharacters,
                                                               bool allowNewlines)
{
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& s = value->get_ref<const std::string&>();

    // Strings from the JSON reader are well-formed; anything else is not text.
    const std::optional<std::u32string> text = unicode::scalars(s);
    if (!text) return std::nullopt;

    if (std::all_of(text->begin(), text->end(), unicode::isWhiteSpaceOrLineBreak)) return std::nullopt;

    if (static_cast<std::int64_t>(unicode::graphemeClusterCount(*text)) > maximumCharacters) return std::nullopt;

    for (char32_t scalar : *text) {
        if (!unicode::isControlOrFormat(scalar)) continue;
        if (allowNewlines && (scalar == U'\t' || scalar == U'\n')) continue;
        return std::nullopt;
    }
    return s;
}
