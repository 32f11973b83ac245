#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CorvalaneProtocol.hpp"

// Standard Base64 (RFC 4648, section 4) with "=" padding and no line breaks.
namespace protocol::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Strict: the length is a multiple of 4, every character is in the alphabet,
// and "=" appears only as one or two final pad characters. Spare bits in the
// last character are not checked here.
std::optional<Bytes> decode(std::string_view text);

// Unpadded base64url (RFC 4648, section 5), the form of identifiers.
std::string encodeURL(std::span<const std::uint8_t> bytes);
// As strict as decode, on the URL alphabet, with no "=" at all.
std::optional<Bytes> decodeURL(std::string_view text);

} // namespace protocol::base64
