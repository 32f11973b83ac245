// Base64: every byte string survives encode then decode, and the strict
// decoder accepts exactly the texts of the alphabet with correct padding,
// which encode back to themselves but for the spare bits of the last
// character.
#include "FuzzSupport.hpp"

#include <algorithm>

#include "protocol/Base64.hpp"

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void checkRoundTrip(std::span<const std::uint8_t> bytes)
{
    const std::string text = protocol::base64::encode(bytes);
    FUZZ_REQUIRE(text.size() == (bytes.size() + 2) / 3 * 4);
    const std::optional<Bytes> decoded = protocol::base64::decode(text);
    FUZZ_REQUIRE(decoded);
    FUZZ_REQUIRE(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()));
}

bool wellFormed(std::string_view text)
{
    if (text.size() % 4 != 0) return false;
    const std::size_t data = text.find_last_not_of('=') + 1; // 0 when all are "=" (npos + 1)
    if (text.size() - data > 2) return false;
    return text.substr(0, data).find_first_not_of(alphabet) == std::string_view::npos;
}

void checkStrictDecode(std::string_view text)
{
    const std::optional<Bytes> decoded = protocol::base64::decode(text);
    FUZZ_REQUIRE(decoded.has_value() == wellFormed(text));
    if (!decoded) return;
    const std::size_t padding = text.size() - (text.find_last_not_of('=') + 1);
    FUZZ_REQUIRE(decoded->size() == text.size() / 4 * 3 - padding);
    const std::string again = protocol::base64::encode(*decoded);
    FUZZ_REQUIRE(again.size() == text.size());
    const std::size_t last = text.size() - padding - 1;
    FUZZ_REQUIRE(text.empty() || again.compare(0, last, text.substr(0, last)) == 0);
    if (!text.empty()) {
        // The last data character may differ only in bits no byte uses.
        const std::size_t spareBits = padding == 0 ? 0 : (padding == 1 ? 2 : 4);
        const auto value = [](char c) { return alphabet.find(c); };
        FUZZ_REQUIRE(value(again[last]) >> spareBits == value(text[last]) >> spareBits);
        FUZZ_REQUIRE(again.substr(last + 1) == text.substr(last + 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkRoundTrip(std::span(data, size));
    checkStrictDecode(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
