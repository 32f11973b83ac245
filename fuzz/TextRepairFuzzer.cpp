// The host's text repair and the bus-string rule. Repaired text passes the
// broker's check with the same limits, fits the byte budget as the JSON
// writer escapes it, is a string sd-bus itself accepts, and is left alone by
// a second repair; text that needs no repair passes unchanged. The bus-string
// rule agrees with sd-bus on every byte string.
#include "FuzzSupport.hpp"

#include <stdexcept>

#include "host/agent/NotificationTexts.hpp"
#include "protocol/BusString.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/DisplayText.hpp"
#include "protocol/Unicode.hpp"

using namespace host;

namespace {

// Scalars in 3-byte steps, so that every plane's rare corners are reachable.
std::string scalarText(const std::string& bytes)
{
    std::u32string scalars;
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        char32_t scalar = (char32_t(std::uint8_t(bytes[i])) << 16 | char32_t(std::uint8_t(bytes[i + 1])) << 8 |
                           char32_t(std::uint8_t(bytes[i + 2]))) % 0x110000;
        if (scalar >= 0xD800 && scalar <= 0xDFFF) scalar -= 0xD800 - 0xFDD0; // surrogates are no scalars
        scalars.push_back(scalar);
    }
    return protocol::unicode::toUtf8(scalars);
}

std::size_t escapedBytes(const std::string& text)
{
    return nlohmann::json(text).dump().size() - 2;
}

bool hasLineOrParagraphSeparator(const std::u32string& scalars)
{
    return scalars.find_first_of(U"\u2028\u2029") != std::u32string::npos;
}

void checkRepair(const std::string& text, std::size_t characters, std::size_t bytes, bool newlines)
{
    const std::string repaired = protocol::displayableText(text, characters, bytes, newlines, "(blank)");
    const nlohmann::json value = repaired;
    FUZZ_REQUIRE(CorvalaneProtocol::validDisplayText(&value, static_cast<std::int64_t>(characters), newlines));
    FUZZ_REQUIRE(escapedBytes(repaired) <= bytes);
    FUZZ_REQUIRE(protocol::jsonEncodedLength(*protocol::unicode::scalars(repaired)) == escapedBytes(repaired));
    FUZZ_REQUIRE(bus_oracle::acceptsString(repaired));
    FUZZ_REQUIRE(protocol::displayableText(repaired, characters, bytes, newlines, "(blank)") == repaired);

    // Text that already is what the repair makes is left as it is.
    const nlohmann::json original = text;
    const std::u32string scalars = *protocol::unicode::scalars(text);
    const bool needsNothing = CorvalaneProtocol::validDisplayText(&original, static_cast<std::int64_t>(characters), newlines) &&
                              bus_oracle::acceptsString(text) && escapedBytes(text) <= bytes &&
                              !protocol::unicode::isWhiteSpaceOrLineBreak(scalars.front()) &&
                              !protocol::unicode::isWhiteSpaceOrLineBreak(scalars.back()) &&
                              !hasLineOrParagraphSeparator(scalars);
    if (needsNothing) FUZZ_REQUIRE(repaired == text);
}

void checkBusString(const std::string& bytes)
{
    const std::string acceptable = protocol::bus_string::acceptable(bytes);
    FUZZ_REQUIRE(bus_oracle::acceptsString(acceptable));
    FUZZ_REQUIRE((acceptable == bytes) == bus_oracle::acceptsString(bytes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    const bool asScalars = input.flag();
    const bool newlines = input.flag();
    // The limits must hold the placeholder and the ellipsis.
    const std::size_t characters = input.inRange(8, 600);
    const std::size_t bytes = input.inRange(16, 13000);
    const std::string raw = input.rest();
    const std::string text = asScalars ? scalarText(raw) : raw;

    checkBusString(text);
    if (!protocol::unicode::scalars(text)) {
        // No request carries ill-formed text: the JSON reader refuses it first.
        bool refused = false;
        try {
            protocol::displayableText(text, characters, bytes, newlines, "(blank)");
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        FUZZ_REQUIRE(refused);
        return 0;
    }
    checkRepair(text, characters, bytes, newlines);

    const std::string title = notification_texts::title(text);
    const std::string summary = notification_texts::summary(text);
    FUZZ_REQUIRE(bus_oracle::acceptsString(title));
    FUZZ_REQUIRE(bus_oracle::acceptsString(summary));
    const nlohmann::json titleValue = title;
    const nlohmann::json summaryValue = summary;
    FUZZ_REQUIRE(CorvalaneProtocol::validDisplayText(&titleValue, CorvalaneProtocol::maximumTitleCharacters, false));
    FUZZ_REQUIRE(
        CorvalaneProtocol::validDisplayText(&summaryValue, CorvalaneProtocol::maximumVisibleSummaryCharacters, true));
    return 0;
}
