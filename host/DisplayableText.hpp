#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Turns an agent's free text (well-formed UTF-8, as every string of a request
// is; anything else throws std::invalid_argument) into text a notification may
// show, so that what the broker is given always passes its display-text check
// and is a string every D-Bus peer accepts:
// - control characters become a space, format characters (invisible by
//   definition) are dropped; where newlines are kept, CR LF, CR, VT, FF, NEL and
//   the Unicode line and paragraph separators become a line feed, and tabs stay;
// - noncharacters, which D-Bus peers refuse, become U+FFFD;
// - white space is trimmed from both ends, and blank text becomes `placeholder`;
// - text longer than `maximumCharacters` grapheme clusters (at least 1), or
//   longer than `maximumEncodedBytes` once escaped as a JSON string (quotes not
//   counted), is cut at a cluster boundary and ends in "…", the whole within
//   both limits. The byte limit keeps the command within one frame: a single
//   cluster may carry any number of combining marks.
std::string displayableText(std::string_view text, std::size_t maximumCharacters, std::size_t maximumEncodedBytes,
                            bool keepNewlines, std::string_view placeholder);

// The length of `text` escaped as the contents of a JSON string.
std::size_t jsonEncodedLength(std::u32string_view text);

namespace displayable {

inline constexpr std::string_view titlePlaceholder = "(no title)";
inline constexpr std::string_view summaryPlaceholder = "(no summary)";
inline constexpr std::string_view ellipsis = "\u2026";

std::string title(std::string_view agentTitle);
std::string summary(std::string_view agentSummary);

// A short name for an agent's runtime: its identifier's first 8 characters.
std::string runtimeLabel(std::string_view runtimeID);
// Who raised the notification, as the notification shows it.
std::string attribution(std::string_view runtimeID);

} // namespace displayable
