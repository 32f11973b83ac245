#include "Utf8Repair.hpp"

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence a lead byte starts (0 when it starts
// none), and the allowed range of its first continuation byte.
struct Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

constexpr Lead classify(unsigned char byte)
{
    if (byte < 0x80) return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

std::string repairedUtf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const Lead lead = classify(byte);
        if (lead.length == 1) {
            text += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (lead.length == 0) {
            text += replacement;
            ++i;
            continue;
        }
        // Consume continuation bytes while they keep the sequence well-formed;
        // a break before the end replaces only the bytes taken so far.
        std::size_t taken = 1;
        while (static_cast<int>(taken) < lead.length && i + taken < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            const unsigned char low = taken == 1 ? lead.low : 0x80;
            const unsigned char high = taken == 1 ? lead.high : 0xBF;
            if (next < low || next > high) break;
            ++taken;
        }
        if (static_cast<int>(taken) == lead.length)
            text.append(bytes.substr(i, taken));
        else
            text += replacement;
        i += taken;
    }
    return text;
}
