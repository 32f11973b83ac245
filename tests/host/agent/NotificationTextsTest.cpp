/*
 * Tests how agent text is turned into a title and a summary fit for display. A table of examples
 * sends each input through both functions, which share the cleaning of characters but differ in
 * line breaks and length. Further tests cover the byte budgets, which count text as escaped JSON,
 * and the labels made from a runtime id. A randomised test then joins awkward fragments and
 * requires each result to pass the protocol's display check, the byte limits and a D-Bus string
 * check.
 */
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BusOracle.hpp"
#include "host/HostLimits.hpp"
#include "host/agent/NotificationTexts.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/DisplayText.hpp"
#include "protocol/Unicode.hpp"

namespace host {

namespace {

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += piece;
    return result;
}

// One character towards the limits but three bytes in UTF-8, which matters where the tests cut it
// off by size.
const std::string ellipsis = "\u2026";

struct Example {
    const char* name;
    std::string agentText;
    std::string title;   // what the title becomes
    std::string summary; // what the same text becomes as the summary
};

// Keeps parameterised test names short in test listings.
void PrintTo(const Example& example, std::ostream* out)
{
    *out << example.name;
}

// One input serves both functions, so each example also shows where they part: a title turns tabs
// and line breaks into spaces and holds 120 characters, while a summary keeps them and holds 500.
class NotificationTextsExamples : public testing::TestWithParam<Example> {};

TEST_P(NotificationTextsExamples, TitleAndSummary)
{
    EXPECT_EQ(notification_texts::title(GetParam().agentText), GetParam().title);
    EXPECT_EQ(notification_texts::summary(GetParam().agentText), GetParam().summary);
}

// The ellipsis counts towards the limit, so 121 letters become 119 and an ellipsis. A space left
// at the cut is dropped: 118 letters and " bbb" would be cut after the space, so the title ends
// with 118 letters and the ellipsis. In summary_at_limit, 250 pairs make 500 characters, and
// trimming the last break leaves 499; as a title, the same text keeps 59 pairs and one x, 119
// characters in all. Controls become spaces, format characters vanish, and each noncharacter
// becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Host, NotificationTextsExamples,
    testing::Values(
        Example{"plain", "Build finished", "Build finished", "Build finished"},
        Example{"trimmed", " \t padded \n ", "padded", "padded"},
        Example{"empty", "", "(no title)", "(no summary)"},
        Example{"blank", " \t\r\n\u00a0\u2028 ", "(no title)", "(no summary)"},
        Example{"only_format_characters", "\u200b\u200d\ufeff", "(no title)", "(no summary)"},
        Example{"tab", "a\tb", "a b", "a\tb"},
        Example{"crlf_is_one_break", "one\r\ntwo", "one two", "one\ntwo"},
        Example{"lone_cr", "one\rtwo", "one two", "one\ntwo"},
        Example{"vt_ff_nel", "a\x0b" "b\x0c" "c\u0085d", "a b c d", "a\nb\nc\nd"},
        Example{"unicode_separators", "a\u2028b\u2029c", "a b c", "a\nb\nc"},
        Example{"controls", std::string("a\x01") + "b\x7f" + "c\u009f" + "d" + std::string(1, '\0') + "e",
                "a b c d e", "a b c d e"},
        Example{"soft_hyphen_dropped", "soft\u00adhyphen", "softhyphen", "softhyphen"},
        Example{"bidi_override_dropped", "\u202eevil", "evil", "evil"},
        Example{"zwj_sequence_split", "\U0001F468\u200d\U0001F469\u200d\U0001F467",
                "\U0001F468\U0001F469\U0001F467", "\U0001F468\U0001F469\U0001F467"},
        // A D-Bus peer refuses noncharacters; their neighbours are ordinary.
        Example{"noncharacters", "x\ufffe y\uffff\ufdd0\ufdef\U0001fffe\U0010ffff",
                "x\ufffd y\ufffd\ufffd\ufffd\ufffd\ufffd", "x\ufffd y\ufffd\ufffd\ufffd\ufffd\ufffd"},
        Example{"next_to_noncharacters", "\ufdcf\ufdf0\ufffd\U0010fffd", "\ufdcf\ufdf0\ufffd\U0010fffd",
                "\ufdcf\ufdf0\ufffd\U0010fffd"},
        Example{"title_at_limit", repeat("a", 120), repeat("a", 120), repeat("a", 120)},
        Example{"title_over_limit", repeat("a", 121), repeat("a", 119) + ellipsis, repeat("a", 121)},
        Example{"accents_count_once", repeat("e\u0301", 120), repeat("e\u0301", 120), repeat("e\u0301", 120)},
        Example{"accents_cut_whole", repeat("e\u0301", 121), repeat("e\u0301", 119) + ellipsis,
                repeat("e\u0301", 121)},
        Example{"no_space_before_ellipsis", repeat("a", 118) + " bbb", repeat("a", 118) + ellipsis,
                repeat("a", 118) + " bbb"},
        Example{"summary_at_limit", repeat("x\n", 250), repeat("x ", 59) + "x" + ellipsis, repeat("x\n", 249) + "x"},
        Example{"summary_over_limit", repeat("s", 501), repeat("s", 119) + ellipsis, repeat("s", 499) + ellipsis}),
    [](const testing::TestParamInfo<Example>& info) { return std::string(info.param.name); });

TEST(DisplayableText, OneHugeClusterIsCutByBytes)
{
    // One letter with thousands of combining marks is one character but would
    // not fit a frame.
    const std::string huge = "a" + repeat("\u0301", 6000);
    // The text is 12001 bytes but a single cluster. A cluster is never split, so none of it can
    // stay and only the ellipsis is left.
    const std::string title = notification_texts::title(huge);
    EXPECT_EQ(title, ellipsis);
}

TEST(DisplayableText, ByteBudgetCountsJsonEscapes)
{
    // 120 quotes are 240 escaped bytes: within both limits.
    EXPECT_EQ(notification_texts::title(repeat("\"", 120)), repeat("\"", 120));
    // 400 characters, but each a backslash (2 bytes escaped) with 40 accents:
    // 32800 bytes, so the byte budget decides where the cut falls.
    const std::string heavy = repeat("\\" + repeat("\u0301", 40), 400); // 400 clusters of 82 escaped bytes
    const std::string summary = notification_texts::summary(heavy);
    const auto scalars = protocol::unicode::scalars(summary);
    ASSERT_TRUE(scalars);
    EXPECT_LE(protocol::jsonEncodedLength(*scalars), limits::maximumSummaryBytes);
    EXPECT_EQ(summary.substr(summary.size() - ellipsis.size()), ellipsis);
    // 400 clusters are below the limit of 500 characters, so a lower count shows that the byte
    // budget made the cut.
    EXPECT_LT(protocol::unicode::graphemeClusterCount(*scalars), 400u);
}

TEST(DisplayableText, AttributionNamesTheAgent)
{
    // Both labels use just the first eight characters of the id.
    EXPECT_EQ(notification_texts::attribution("AbCdEfGhIjKlMnOpQrStUv"), "Agent AbCdEfGh");
    EXPECT_EQ(notification_texts::runtimeLabel("AbCdEfGhIjKlMnOpQrStUv"), "AbCdEfGh");
}

// Fragments that tend to break text handling, drawn at random into strings.
const std::vector<std::string>& nastyFragments()
{
    // Many of these change meaning next to a neighbour: a lone CR before LF becomes one break, two
    // regional indicators form a flag, Hangul jamo join into a syllable, and marks attach to what
    // precedes them. The zero needs the count constructor, since a literal "\0" would give an
    // empty string.
    static const std::vector<std::string> fragments = {
        "a", "Z", "7", " ", "  ", "\t", "\n", "\r", "\r\n", std::string(1, '\0'), "\x01", "\x1b[31m", "\x7f",
        "\u0085", "\u00a0", "\u2028", "\u2029", "\u3000", "\u200b", "\u200d", "\ufeff", "\u202e", "\u2066",
        "\u00ad", "\u0301", "\u0301\u0301\u0301", "\u0600", "\u0d4e", "\u0915\u094d", "\U0001F468", "\U0001F1E9",
        "\U0001F1EA", "\u1100", "\u1161", "\u11a8", "\uac00", "\U000E0041", "\ufe0f", "\U0001F3FB", "\u2026",
        "\"", "\\", "/", "<b>", "&amp;", "\U0010FFFF", "\ue000", "\ufffe", "\uffff", "\ufdd0", "\U0001FFFF",
        "\u0378",
    };
    return fragments;
}

std::string nastyText(std::mt19937& random)
{
    const auto& fragments = nastyFragments();
    // The distribution includes both ends, hence the - 1; without it an index past the last
    // fragment could be drawn.
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    // Mostly short, sometimes far over every limit.
    std::uniform_int_distribution<int> sizeClass(0, 9);
    const int size = sizeClass(random);
    // Size classes 0 to 5 give up to 20 fragments, 6 to 8 up to 700, and 9 up to 6000, so about
    // one text in ten can be very long. Zero fragments are possible in every class, which covers
    // empty input.
    std::uniform_int_distribution<std::size_t> count(0, size < 6 ? 20 : size < 9 ? 700 : 6000);
    std::string text;
    for (std::size_t n = count(random); n > 0; --n) text += fragments[pick(random)];
    return text;
}

// Measures the length after JSON escaping, not the raw size, so a quote counts as two bytes. Text
// that is not well-formed UTF-8 never fits.
bool fitsBytes(const std::string& text, std::size_t budget)
{
    const auto scalars = protocol::unicode::scalars(text);
    return scalars && protocol::jsonEncodedLength(*scalars) <= budget;
}

TEST(DisplayableText, AlwaysPassesTheBrokersCheck)
{
    // A fixed seed gives the same texts on each run with the same standard library, so the round
    // number in the trace is enough to find a failing input again.
    std::mt19937 random(20240501);
    for (int round = 0; round < 20000; ++round) {
        const std::string agentText = nastyText(random);
        // Kept as JSON values because validDisplayText takes a pointer to one.
        const nlohmann::json title = notification_texts::title(agentText);
        const nlohmann::json summary = notification_texts::summary(agentText);
        // Dumped with ASCII escapes, since many fragments are invisible or would disturb the
        // terminal if printed raw.
        SCOPED_TRACE(testing::Message() << "round " << round << ", input " << nlohmann::json(agentText).dump(
                                               -1, ' ', true, nlohmann::json::error_handler_t::replace));
        ASSERT_TRUE(CorvalaneProtocol::validDisplayText(&title, CorvalaneProtocol::maximumTitleCharacters, false));
        // The last argument is true for the summary, whose tabs and line breaks are kept, and
        // false for the title.
        ASSERT_TRUE(
            CorvalaneProtocol::validDisplayText(&summary, CorvalaneProtocol::maximumVisibleSummaryCharacters, true));
        ASSERT_TRUE(fitsBytes(title.get<std::string>(), limits::maximumTitleBytes));
        ASSERT_TRUE(fitsBytes(summary.get<std::string>(), limits::maximumSummaryBytes));
        ASSERT_TRUE(bus_oracle::acceptsString(title.get<std::string>()));
        ASSERT_TRUE(bus_oracle::acceptsString(summary.get<std::string>()));
    }
}

// The samples cover a byte that never occurs in UTF-8, an overlong form, a surrogate, a value
// above U+10FFFF and a sequence cut short.
TEST(DisplayableText, IllFormedUtf8IsNoText)
{
    // Requests are JSON, which holds only well-formed UTF-8: such bytes never
    // reach the repair, and it does not guess at them.
    for (const char* bytes : {"a\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\xe2\x80"})
        EXPECT_THROW(notification_texts::title(bytes), std::invalid_argument) << bytes;
}

TEST(DisplayableText, PlaceholdersAreDisplayText)
{
    // Placeholders replace blank agent text, so they have to pass the same check. Both are held to
    // the title's rules, which suit a single line.
    for (std::string_view placeholder : {notification_texts::titlePlaceholder, notification_texts::summaryPlaceholder}) {
        const nlohmann::json value = std::string(placeholder);
        EXPECT_TRUE(CorvalaneProtocol::validDisplayText(&value, CorvalaneProtocol::maximumTitleCharacters, false));
    }
}

} // namespace

} // namespace host
