#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Utf8.hpp"

// Character data from one Unicode version (the utf8proc library's) for every
// count and category test in the system.
namespace protocol::unicode {

// Offsets (in scalars) where each extended grapheme cluster starts.
std::vector<std::size_t> graphemeClusterStarts(std::u32string_view scalars);
std::size_t graphemeClusterCount(std::u32string_view scalars);

// Zs, Zl, Zp, U+0009...U+000D and U+0085.
bool isWhiteSpaceOrLineBreak(char32_t scalar);
// Cc and Cf.
bool isControlOrFormat(char32_t scalar);

} // namespace protocol::unicode
