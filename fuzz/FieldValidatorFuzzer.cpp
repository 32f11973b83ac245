// The field validators on arbitrary strings. An accepted opaque identifier is
// canonical base64url of 16 to 96 bytes, and every such encoding is accepted;
// display text is accepted unchanged or not at all, and acceptance only grows
// with the character limit and with newlines allowed.
#include "FuzzSupport.hpp"

#include <algorithm>

#include "protocol/Base64.hpp"
#include "protocol/CorvalaneProtocol.hpp"

#include <utf8proc.h>

namespace {

// Well-formed UTF-8 as the utf8proc library decodes it, independently of the
// system's own decoder.
bool wellFormedByLibrary(std::string_view text)
{
    auto* at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t scalar = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(at, left, &scalar);
        if (used <= 0 || scalar < 0) return false;
        at += used;
        left -= used;
    }
    return true;
}

std::string base64url(std::span<const std::uint8_t> bytes)
{
    std::string text = protocol::base64::encode(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    std::erase(text, '=');
    return text;
}

void checkOpaqueID(const std::string& text)
{
    const nlohmann::json value = text;
    const std::optional<std::string> accepted = CorvalaneProtocol::validOpaqueID(std::string_view(text));
    FUZZ_REQUIRE(CorvalaneProtocol::validOpaqueID(&value) == accepted);
    if (!accepted) return;
    FUZZ_REQUIRE(*accepted == text);
    std::string standard = text;
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    standard.append((4 - standard.size() % 4) % 4, '=');
    const std::optional<Bytes> decoded = protocol::base64::decode(standard);
    FUZZ_REQUIRE(decoded);
    FUZZ_REQUIRE(decoded->size() >= 16 && decoded->size() <= 96);
    FUZZ_REQUIRE(base64url(*decoded) == text);
}

// Any 16 to 96 bytes encoded as the system encodes identifiers are accepted.
void checkEncodedID(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 16) return;
    const std::string id = base64url(bytes.first(std::min<std::size_t>(bytes.size(), 96)));
    FUZZ_REQUIRE(CorvalaneProtocol::validOpaqueID(std::string_view(id)) == id);
}

void checkDisplayText(const std::string& text, std::int64_t limit, bool newlines)
{
    const nlohmann::json value = text;
    const auto accepted = [&](std::int64_t characters, bool allowNewlines) {
        return CorvalaneProtocol::validDisplayText(&value, characters, allowNewlines).has_value();
    };
    FUZZ_REQUIRE(!CorvalaneProtocol::validDisplayText(nullptr, limit, newlines));
    const bool plainASCII = std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 0x20 && c <= 0x7E) || (newlines && (c == '\t' || c == '\n'));
    });
    const bool blank = text.find_first_not_of(" \t\n") == std::string::npos;
    if (!accepted(limit, newlines)) {
        // Printable ASCII is one cluster per byte, plus CR LF: none here.
        FUZZ_REQUIRE(!plainASCII || blank || static_cast<std::int64_t>(text.size()) > limit);
        return;
    }
    FUZZ_REQUIRE(CorvalaneProtocol::validDisplayText(&value, limit, newlines) == text);
    FUZZ_REQUIRE(wellFormedByLibrary(text));
    FUZZ_REQUIRE(!blank);
    FUZZ_REQUIRE(!accepted(0, true));
    FUZZ_REQUIRE(accepted(limit + 1, newlines));
    FUZZ_REQUIRE(accepted(limit + 100, newlines));
    FUZZ_REQUIRE(accepted(limit, true));
    FUZZ_REQUIRE(text.find_first_of(newlines ? "\r" : "\r\n\t") == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const auto limit = static_cast<std::int64_t>(input.inRange(0, 602)) - 2;
    const bool newlines = input.flag();
    const std::string text = input.rest();

    checkOpaqueID(text);
    checkEncodedID(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    checkDisplayText(text, limit, newlines);
    return 0;
}
