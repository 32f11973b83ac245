#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The one UTF-8 decoder every check and repair uses. Free of character data,
// so the agent's tool can repair its arguments without the Unicode tables.
namespace protocol::unicode {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// The first scalar of `bytes` and the bytes it takes; for an ill-formed start,
// no scalar and the length of its maximal ill-formed subpart (at least 1).
// `bytes` must not be empty.
struct Decoded {
    std::optional<char32_t> scalar;
    std::size_t length;
};
Decoded decodeFirst(std::string_view bytes) noexcept;

// The scalars of well-formed UTF-8, or nothing for ill-formed input.
std::optional<std::u32string> scalars(std::string_view utf8);
// The scalars of any bytes: each maximal ill-formed subpart becomes one U+FFFD
// (the Unicode "substitution of maximal subparts" practice).
std::u32string repairedScalars(std::string_view bytes);
// The same, as UTF-8: well-formed text passes unchanged.
std::string repairedUtf8(std::string_view bytes);
std::string toUtf8(std::u32string_view scalars);

} // namespace protocol::unicode
