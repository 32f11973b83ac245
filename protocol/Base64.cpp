/*
 * Converts bytes to Base64 text and back by regrouping 8-bit units as 6-bit ones. The URL variants
 * translate the two differing characters and the padding, and leave the conversion to encode and
 * decode.
 */
#include "Base64.hpp"

#include <array>
#include <string>

namespace protocol::base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks every character outside it, including "=".
constexpr std::array<int, 256> makeValues()
{
    std::array<int, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return values;
}

constexpr std::array<int, 256> values = makeValues();

} // namespace

std::string encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The 8 bits fill one character and 2 bits of the next, whose other 4 bits are zero: 0xFF
        // becomes "/w==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += '=';
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // An "=" before the final run stays in `data` and fails the table lookup instead.
    if (padding > 2) return std::nullopt;

    const std::string_view data = text.substr(0, text.size() - padding);
    Bytes bytes;
    bytes.reserve(data.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : data) {
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        // Bits already written out stay above the low `bits` bits; the cast to uint8_t cuts them
        // off, and unsigned shifts may drop them harmlessly. Over four characters `bits` ends at
        // 6, 4, 2 and 0, giving three bytes.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    return bytes;
}

std::string encodeURL(std::span<const std::uint8_t> bytes)
{
    std::string text = encode(bytes);
    std::erase(text, '=');
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

std::optional<Bytes> decodeURL(std::string_view text)
{
    std::string standard(text);
    for (char& c : standard) {
        // Refused before the translation, which would otherwise let both alphabets through. For
        // valid input, "_w" becomes "/w", gains two pads and decodes to 0xFF.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // A length of 1 modulo 4 gets three pads, which decode refuses.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return decode(standard);
}

} // namespace protocol::base64
