#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protocol {

// The repair beside the check (CorvalaneProtocol::validDisplayText): turns
// free text (well-formed UTF-8, as every string of a request is; anything else
// throws std::invalid_argument) into text a notification may show, so that
// the result always passes the check with the same limits and is a string
// every D-Bus peer accepts:
// - control characters become a space, format characters (invisible by
//   definition) are dropped; where newlines are kept, CR LF, CR, VT, FF, NEL and
//   the Unicode line and paragraph separators become a line feed, and tabs stay;
// - noncharacters, which D-Bus peers refuse, become U+FFFD;
// - white space is trimmed from both ends, and blank text becomes `placeholder`;
// - text longer than `maximumCharacters` grapheme clusters (at least 1), or
//   longer than `maximumEncodedBytes` once escaped as a JSON string (quotes not
//   counted), is cut at a cluster boundary and ends in `displayTextEllipsis`,
//   the whole within both limits. The byte limit keeps a message within one
//   frame: a single cluster may carry any number of combining marks.
std::string displayableText(std::string_view text, std::size_t maximumCharacters, std::size_t maximumEncodedBytes,
                            bool keepNewlines, std::string_view placeholder);

inline constexpr std::string_view displayTextEllipsis = "\u2026";

// Text from outside (a server's name, a window's title, a compositor's
// answer, a settings file's value), of any size and any bytes, as one line a
// terminal shows as text: ill-formed bytes repaired, then displayableText
// without newlines (no control character reaches the terminal, no format
// character reorders what it shows) within `maximumCharacters`. Only a
// bounded prefix is looked at.
std::string printableText(std::string_view text, std::size_t maximumCharacters);

// The length of `text` escaped as the contents of a JSON string.
std::size_t jsonEncodedLength(std::u32string_view text);

} // namespace protocol
