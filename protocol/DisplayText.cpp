#include "DisplayText.hpp"

#include <algorithm>
#include <stdexcept>

#include "BusString.hpp"
#include "CorvalaneProtocol.hpp"
#include "Unicode.hpp"
#include "Utf8.hpp"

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
    const std::optional<std::u32string> text = protocol::unicode::scalars(s);
    if (!text) return std::nullopt;

    if (std::all_of(text->begin(), text->end(), protocol::unicode::isWhiteSpaceOrLineBreak)) return std::nullopt;

    if (static_cast<std::int64_t>(protocol::unicode::graphemeClusterCount(*text)) > maximumCharacters) return std::nullopt;

    for (char32_t scalar : *text) {
        if (!protocol::unicode::isControlOrFormat(scalar)) continue;
        if (allowNewlines && (scalar == U'\t' || scalar == U'\n')) continue;
        return std::nullopt;
    }
    return s;
}

namespace protocol {
namespace {

bool isLineBreak(char32_t scalar)
{
    return scalar == U'\n' || scalar == U'\r' || scalar == 0x0B || scalar == 0x0C || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

std::u32string replaceUnshowable(const std::u32string& text, bool keepNewlines)
{
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t scalar = text[i];
        if (isLineBreak(scalar)) {
            if (scalar == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue; // CR LF is one break
            result.push_back(keepNewlines ? U'\n' : U' ');
        } else if (scalar == U'\t') {
            result.push_back(keepNewlines ? U'\t' : U' ');
        } else if (unicode::isControlOrFormat(scalar)) {
            // Cc is a visible gap in the agent's text; Cf was never visible.
            const bool control = scalar <= 0x9F; // Cc is U+0000...U+001F and U+007F...U+009F
            if (control) result.push_back(U' ');
        } else if (!bus_string::mayHold(scalar)) {
            result.push_back(unicode::replacementCharacter);
        } else {
            result.push_back(scalar);
        }
    }
    return result;
}

std::u32string trimmed(const std::u32string& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), unicode::isWhiteSpaceOrLineBreak);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), unicode::isWhiteSpaceOrLineBreak).base();
    if (first >= last) return {};
    return std::u32string(first, last);
}

std::size_t encodedLength(char32_t scalar)
{
    switch (scalar) {
    case U'"':
    case U'\\':
    case U'\b':
    case U'\f':
    case U'\n':
    case U'\r':
    case U'\t': return 2;
    default: break;
    }
    if (scalar < 0x20) return 6; // \u00XX
    if (scalar < 0x80) return 1;
    if (scalar < 0x800) return 2;
    if (scalar < 0x10000) return 3;
    return 4;
}

constexpr std::size_t ellipsisBytes = displayTextEllipsis.size();

} // namespace

std::size_t jsonEncodedLength(std::u32string_view text)
{
    std::size_t length = 0;
    for (char32_t scalar : text) length += encodedLength(scalar);
    return length;
}

std::string displayableText(std::string_view text, std::size_t maximumCharacters, std::size_t maximumEncodedBytes,
                            bool keepNewlines, std::string_view placeholder)
{
    const std::optional<std::u32string> decoded = unicode::scalars(text);
    if (!decoded) throw std::invalid_argument("displayable text must be well-formed UTF-8");
    const std::u32string scalars = trimmed(replaceUnshowable(*decoded, keepNewlines));
    if (scalars.empty()) return std::string(placeholder);

    const std::vector<std::size_t> starts = unicode::graphemeClusterStarts(scalars);
    if (starts.size() <= maximumCharacters && jsonEncodedLength(scalars) <= maximumEncodedBytes)
        return unicode::toUtf8(scalars);

    // Keep whole clusters while they leave room for the ellipsis: one cluster
    // fewer than the limit, and its bytes. Appending a character can only join
    // the last cluster or start one, so the count stays within the limit.
    const std::size_t keepAtMost = maximumCharacters > 0 ? maximumCharacters - 1 : 0;
    std::size_t kept = 0;
    std::size_t bytes = 0;
    while (kept < keepAtMost && kept < starts.size()) {
        const std::size_t end = kept + 1 < starts.size() ? starts[kept + 1] : scalars.size();
        const std::size_t clusterBytes =
            jsonEncodedLength(std::u32string_view(scalars).substr(starts[kept], end - starts[kept]));
        if (bytes + clusterBytes + ellipsisBytes > maximumEncodedBytes) break;
        bytes += clusterBytes;
        ++kept;
    }
    const std::size_t cutAt = kept < starts.size() ? starts[kept] : scalars.size();
    return unicode::toUtf8(trimmed(scalars.substr(0, cutAt))) + std::string(displayTextEllipsis);
}

std::string printableText(std::string_view text, std::size_t maximumCharacters)
{
    // What cannot be shown is not decoded: a value of any size costs its bound.
    const std::size_t budget = 16 * std::max<std::size_t>(maximumCharacters, 1);
    std::string kept;
    if (text.size() <= budget) {
        kept = unicode::repairedUtf8(text);
    } else {
        std::size_t cut = budget;
        // Not inside a character.
        for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
        kept = unicode::repairedUtf8(text.substr(0, cut)) + std::string(displayTextEllipsis);
    }
    return displayableText(kept, maximumCharacters, 8 * budget, false, "");
}

} // namespace protocol
