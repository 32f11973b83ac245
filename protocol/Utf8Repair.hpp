#pragma once

#include <string>
#include <string_view>

// Bytes as UTF-8 text: each maximal ill-formed subsequence becomes one
// U+FFFD (the Unicode "substitution of maximal subparts" practice), and
// well-formed text passes unchanged.
std::string repairedUtf8(std::string_view bytes);
