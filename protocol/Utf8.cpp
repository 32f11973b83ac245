#include "Utf8.hpp"

namespace protocol::unicode {

namespace {

// How many bytes a lead byte's sequence has (0 when it starts none), the bits
// it contributes, and the allowed range of its first continuation byte; the
// range excludes overlong forms, surrogates and scalars above U+10FFFF.
struct Lead {
    std::size_t length;
    char32_t bits;
    unsigned char low;
    unsigned char high;
};

constexpr Lead classify(unsigned char byte)
{
    if (byte < 0x80) return {1, byte, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, byte & 0x1Fu, 0x80, 0xBF};
    if (byte == 0xE0) return {3, byte & 0x0Fu, 0xA0, 0xBF};
    if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) return {3, byte & 0x0Fu, 0x80, 0xBF};
    if (byte == 0xED) return {3, byte & 0x0Fu, 0x80, 0x9F};
    if (byte == 0xF0) return {4, byte & 0x07u, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, byte & 0x07u, 0x80, 0xBF};
    if (byte == 0xF4) return {4, byte & 0x07u, 0x80, 0x8F};
    return {0, 0, 0, 0};
}

} // namespace

Decoded decodeFirst(std::string_view bytes) noexcept
{
    const Lead lead = classify(static_cast<unsigned char>(bytes.front()));
    // A byte that starts no sequence, such as a stray 0x80 or 0xC0, is used up alone, so decoding
    // resumes at the very next byte.
    if (lead.length == 0) return {std::nullopt, 1};
    char32_t scalar = lead.bits;
    std::size_t taken = 1;
    // A continuation byte out of range ends the subpart before it.
    while (taken < lead.length && taken < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[taken]);
        const unsigned char low = taken == 1 ? lead.low : 0x80;
        const unsigned char high = taken == 1 ? lead.high : 0xBF;
        if (next < low || next > high) break;
        // Six bits join per byte: E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC.
        scalar = scalar << 6 | (next & 0x3Fu);
        ++taken;
    }
    // Input that ends early lands here as well as a bad byte: E2 82 alone gives length 2, and in
    // E2 82 41 the 0x41 is left to be decoded next.
    if (taken < lead.length) return {std::nullopt, taken};
    return {scalar, taken};
}

std::optional<std::u32string> scalars(std::string_view utf8)
{
    std::u32string result;
    // A scalar takes at least one byte, so the byte count is an upper bound and the string need
    // not grow.
    result.reserve(utf8.size());
    while (!utf8.empty()) {
        const Decoded decoded = decodeFirst(utf8);
        if (!decoded.scalar) return std::nullopt;
        result.push_back(*decoded.scalar);
        utf8.remove_prefix(decoded.length);
    }
    return result;
}

std::u32string repairedScalars(std::string_view bytes)
{
    std::u32string result;
    result.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded decoded = decodeFirst(bytes);
        result.push_back(decoded.scalar.value_or(replacementCharacter));
        bytes.remove_prefix(decoded.length);
    }
    return result;
}

std::string repairedUtf8(std::string_view bytes)
{
    return toUtf8(repairedScalars(bytes));
}

std::string toUtf8(std::u32string_view scalars)
{
    std::string result;
    result.reserve(scalars.size());
    for (const char32_t scalar : scalars) {
        // Appends one continuation byte holding the six bits from `shift` up. U+20AC gives 0xE2,
        // then 0x82 at shift 6 and 0xAC at shift 0.
        const auto byte = [&](unsigned lead, int shift) {
            result.push_back(static_cast<char>(lead | ((scalar >> shift) & 0x3Fu)));
        };
        if (scalar < 0x80) {
            result.push_back(static_cast<char>(scalar));
        } else if (scalar < 0x800) {
            result.push_back(static_cast<char>(0xC0u | (scalar >> 6)));
            byte(0x80, 0);
        } else if (scalar < 0x10000) {
            result.push_back(static_cast<char>(0xE0u | (scalar >> 12)));
            byte(0x80, 6);
            byte(0x80, 0);
        } else {
            result.push_back(static_cast<char>(0xF0u | (scalar >> 18)));
            byte(0x80, 12);
            byte(0x80, 6);
            byte(0x80, 0);
        }
    }
    return result;
}

} // namespace protocol::unicode
