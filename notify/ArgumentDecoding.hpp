#pragma once

#include <string>
#include <string_view>

// Process arguments are bytes; the request carries them as UTF-8 text. Each
// maximal ill-formed subsequence becomes one U+FFFD, the way the platform
// decodes its process arguments, and well-formed text passes unchanged.
std::string decodeArgument(std::string_view bytes);
