#include "Base64.hpp"
#include "CorvalaneProtocol.hpp"

#include <algorithm>

namespace {

constexpr bool inIdentifierAlphabet(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

// Canonical unpadded base64url of 16 to 96 bytes. Every accepted character is
// one ASCII byte and one grapheme cluster, so a string with any other byte is
// refused before counting; that keeps Unicode tables out of this check.
std::optional<std::string> CorvalaneProtocol::validOpaqueID(const nlohmann::json* value)
{
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return validOpaqueID(std::string_view(value->get_ref<const std::string&>()));
}

std::optional<std::string> CorvalaneProtocol::validOpaqueID(std::string_view s)
{
    if (!std::all_of(s.begin(), s.end(), inIdentifierAlphabet)) return std::nullopt;
    const std::size_t n = s.size();
    if (n < 22 || n > 128) return std::nullopt;

    const std::optional<Bytes> decoded = protocol::base64::decodeURL(s);
    if (!decoded || decoded->size() < 16) return std::nullopt;
    // The decoder keeps spare bits: only the canonical text is accepted.
    if (protocol::base64::encodeURL(*decoded) != s) return std::nullopt;
    return std::string(s);
}
