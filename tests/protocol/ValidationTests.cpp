// Opaque identifiers, display text and the Base64 codec under them.

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "protocol/Base64.hpp"
#include "protocol/DisplayText.hpp"

namespace {

std::string repeat(std::string_view unit, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += unit;
    return result;
}

// Makes test values readable in failure messages, where raw control bytes or broken UTF-8 would
// garble the output. Bytes outside printable ASCII become \xNN, so a line feed shows as \x0A.
std::string printable(const std::string& value)
{
    std::string shown;
    // The unsigned type matters: as a signed char, 0xC3 would be negative and would be formatted
    // with its sign extended, as FFFFFFC3.
    for (unsigned char c : value) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            // An escape takes four characters and the terminating NUL, so eight bytes are enough.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    // 77 characters and three dots make exactly 80. The cut may fall inside an escape, which is
    // acceptable for a message.
    return shown.size() > 80 ? shown.substr(0, 77) + "..." : shown;
}

} // namespace

// Opaque identifiers

TEST(OpaqueID, ValuesThatAreNotStrings)
{
    // A null pointer and a JSON null are different inputs, and both must give no value.
    EXPECT_EQ(CorvalaneProtocol::validOpaqueID(nullptr), std::nullopt);
    // The array holds a string that would be accepted by itself, so the validator must not look
    // inside containers.
    const nlohmann::json values[] = {nullptr, 5, 1.5, true, nlohmann::json::array({std::string(22, 'A')}),
                                     nlohmann::json::object()};
    for (const nlohmann::json& value : values) EXPECT_EQ(CorvalaneProtocol::validOpaqueID(&value), std::nullopt) << value;
}

// The rows fix the length at 22 to 128 characters. 22 characters carry 132 bits, which is 16 bytes
// and 4 spare bits; 23 leave 2 spare bits and 24 leave none. A length of 1 mod 4 cannot encode
// whole bytes. Spare bits must be zero: Q is 16 (010000) and passes, B is 1 (000001) and fails.
TEST(OpaqueID, Table)
{
    const std::string canonical16 = "AAECAwQFBgcICQoLDA0ODw";  // bytes 0...15
    const std::string canonical96 =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0BBQkNERUZHSElKS0xNTk9QUVJT"
        "VFVWV1hZWltcXV5f";  // bytes 0...95
    const struct {
        const char* name;
        // Several refused rows are built to be 24 characters long, such as 21 + 1 + 2 for the plus
        // sign, so that the wrong character and not the length is what refuses them. The NUL is
        // added through the count constructor, since a plain literal would end there.
        std::string value;
        bool accepted;
    } cases[] = {
        {"22 A: 16 zero bytes", std::string(22, 'A'), true},
        {"bytes 0...15", canonical16, true},
        {"22 with zero spare bits (Q)", std::string(21, 'A') + "Q", true},
        {"22 with zero spare bits (w)", std::string(21, 'A') + "w", true},
        {"22 with spare bits set (B)", std::string(21, 'A') + "B", false},
        {"22 with spare bits set (_)", std::string(21, 'A') + "_", false},
        {"23 with zero spare bits", std::string(22, 'A') + "E", true},
        {"23 with spare bits set", std::string(22, 'A') + "B", false},
        {"24, no spare bits", "abcdefghijklmnopqrstuvwx", true},
        {"24 of - and _", "-_-_-_-_-_-_-_-_-_-_-_-_", true},
        {"24 digits", "012345678901234567890123", true},
        {"21 A: too short", std::string(21, 'A'), false},
        {"25 A: 25 mod 4 is 1", std::string(25, 'A'), false},
        {"29 A: 29 mod 4 is 1", std::string(29, 'A'), false},
        {"128, bytes 0...95", canonical96, true},
        {"128 A", std::string(128, 'A'), true},
        {"126 A", std::string(126, 'A'), true},
        {"129 A", std::string(129, 'A'), false},
        {"130 A: canonical but too long", std::string(130, 'A'), false},
        {"132 A: canonical but too long", std::string(132, 'A'), false},
        {"empty", "", false},
        {"plus", std::string(21, 'A') + "+" + "AA", false},
        {"slash", "/" + std::string(23, 'A'), false},
        {"padding inside", std::string(11, 'A') + "=" + std::string(12, 'A'), false},
        {"padded standard Base64 of 16 bytes", std::string(22, 'A') + "==", false},
        {"padded with one =", std::string(23, 'A') + "=", false},
        {"space", std::string(12, 'A') + " " + std::string(11, 'A'), false},
        {"trailing line feed", std::string(22, 'A') + "\n", false},
        {"leading space", " " + std::string(24, 'A'), false},
        {"NUL inside", std::string(12, 'A') + std::string(1, '\0') + std::string(11, 'A'), false},
        {"Latin letter with accent", std::string(23, 'A') + "\u00e9", false},
        {"fullwidth A", std::string(23, 'A') + "\uFF21", false},
        {"22 fullwidth A", repeat("\uFF21", 22), false},
        {"combining accent after a valid 24", std::string(24, 'A') + "\u0301", false},
        {"Base64url with = stripped from 17 bytes", "AAECAwQFBgcICQoLDA0ODxA", true},
    };
    for (const auto& c : cases) {
        // The value goes through the escaping helper because some rows contain a NUL, a line feed
        // or non-ASCII text.
        SCOPED_TRACE(std::string(c.name) + ": " + printable(c.value));
        const nlohmann::json value = c.value;
        const std::optional<std::string> result = CorvalaneProtocol::validOpaqueID(&value);
        // A non-fatal check, so one wrong row does not hide the rows after it.
        EXPECT_EQ(result.has_value(), c.accepted);
        // The guard keeps an empty result from being dereferenced. An accepted identifier must
        // come back unchanged.
        if (result) {
            EXPECT_EQ(*result, c.value);
        }
    }
}

// Every 22-character string ending in each alphabet character: exactly the
// four whose spare bits are zero pass.
TEST(OpaqueID, OnlyCanonicalLastCharactersPass)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string accepted;
    for (char last : alphabet) {
        // 21 characters give 126 bits, so of the last character's six bits two complete the 16th
        // byte and four are spare.
        const nlohmann::json value = std::string(21, 'A') + last;
        if (CorvalaneProtocol::validOpaqueID(&value)) accepted += last;
    }
    // A, Q, g and w have the values 0, 16, 32 and 48, the multiples of 16 below 64. They appear in
    // this order because the loop follows the alphabet.
    EXPECT_EQ(accepted, "AQgw");
}

// Display text

namespace {

// A row carries one verdict for each newline setting. No row is accepted without newlines and
// refused with them: the setting can only widen what passes.
struct DisplayCase {
    const char* name;
    std::string value;
    // Counted in grapheme clusters, so a flag of two scalars or a letter with a combining accent
    // uses up one.
    std::int64_t maximum;
    bool withoutNewlines;  // accepted when newlines are not allowed
    bool withNewlines;     // accepted when they are
};

} // namespace

TEST(DisplayText, ValuesThatAreNotStrings)
{
    for (bool newlines : {false, true}) {
        EXPECT_EQ(CorvalaneProtocol::validDisplayText(nullptr, 120, newlines), std::nullopt);
        // The array and the object contain usable strings, which must not be picked out of them.
        const nlohmann::json values[] = {nullptr, 5, false, nlohmann::json::array({"title"}),
                                         nlohmann::json::object({{"t", "x"}})};
        for (const nlohmann::json& value : values)
            EXPECT_EQ(CorvalaneProtocol::validDisplayText(&value, 120, newlines), std::nullopt) << value;
    }
}

TEST(DisplayText, Table)
{
    const std::string accented = "e\u0301";  // one character, two scalars
    // Three rules meet here: the text must not be blank, must fit the maximum, and must hold no
    // control or format character. Allowing newlines also admits the tab, but not the carriage
    // return, even in CR LF. The maximum counts outer spaces: 2 + 116 + 2 is 120 and passes, 2 +
    // 117 + 2 is 121 and fails. A family emoji joined with U+200D is one cluster and well within
    // the limit, yet the joiner, a format character, refuses it.
    const DisplayCase cases[] = {
        // Blank
        {"empty", "", 120, false, false},
        {"spaces", "   ", 120, false, false},
        {"spaces, tabs and line feeds", " \t\n \n\t", 500, false, false},
        {"no-break space and ideographic space", "\u00A0\u3000", 120, false, false},
        {"line and paragraph separators", "\u2028\u2029", 500, false, false},
        {"next line", "\u0085", 500, false, false},
        {"vertical tab, form feed, CR", "\v\f\r", 500, false, false},
        {"zero width space is not blank but a format character", "\u200B", 120, false, false},

        // Limits, counted over the untrimmed text
        {"120 letters", std::string(120, 'a'), 120, true, true},
        {"121 letters", std::string(121, 'a'), 120, false, false},
        {"500 letters", std::string(500, 'a'), 500, true, true},
        {"501 letters", std::string(501, 'a'), 500, false, false},
        {"240 letters", std::string(240, 'a'), 240, true, true},
        {"241 letters", std::string(241, 'a'), 240, false, false},
        {"spaces count: 2 + 116 + 2", "  " + std::string(116, 'a') + "  ", 120, true, true},
        {"spaces count: 2 + 117 + 2", "  " + std::string(117, 'a') + "  ", 120, false, false},
        {"120 accented letters (240 scalars)", repeat(accented, 120), 120, true, true},
        {"121 accented letters", repeat(accented, 121), 120, false, false},
        {"119 letters and an accented one", std::string(119, 'a') + accented, 120, true, true},
        {"120 flags (240 scalars)", repeat("\U0001F1EB\U0001F1F7", 120), 120, true, true},
        {"121 flags", repeat("\U0001F1EB\U0001F1F7", 121), 120, false, false},
        {"120 Hangul syllables from jamo", repeat("\u1100\u1161\u11A8", 120), 120, true, true},
        {"120 thumbs with skin tone", repeat("\U0001F44D\U0001F3FD", 120), 120, true, true},
        {"121 thumbs with skin tone", repeat("\U0001F44D\U0001F3FD", 121), 120, false, false},
        {"120 CJK ideographs", repeat("\u4E2D", 120), 120, true, true},
        {"zero maximum", "a", 0, false, false},

        // Control and format characters
        {"tab inside", "a\tb", 120, false, true},
        {"line feed inside", "a\nb", 500, false, true},
        {"line feed at the end", "ab\n", 500, false, true},
        {"tab at the start", "\tab", 500, false, true},
        {"carriage return", "a\rb", 500, false, false},
        {"CR LF", "a\r\nb", 500, false, false},
        {"vertical tab", "a\vb", 500, false, false},
        {"form feed", "a\fb", 500, false, false},
        {"NUL", std::string("a\0b", 3), 500, false, false},
        {"escape", "a\x1b[0mb", 500, false, false},
        {"delete", "a\x7f", 500, false, false},
        {"next line U+0085", "a\u0085b", 500, false, false},
        {"line separator U+2028", "a\u2028b", 500, true, true},
        {"paragraph separator U+2029", "a\u2029b", 500, true, true},
        {"zero width joiner U+200D", "a\u200Db", 120, false, false},
        {"soft hyphen U+00AD", "co\u00ADop", 120, false, false},
        {"byte order mark U+FEFF", "\uFEFFtitle", 120, false, false},
        {"right-to-left override U+202E", "abc\u202Edef", 120, false, false},
        {"emoji joined with U+200D", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 120, false, false},
        {"word joiner U+2060", "a\u2060b", 120, false, false},
        {"emoji with a variation selector (not a format character)", "\u2764\uFE0F", 120, true, true},

        // Accepted as given
        {"plain title", "Build finished", 120, true, true},
        {"leading and trailing spaces kept", "  word  ", 120, true, true},
        {"combining mark at the start", "\u0301a", 120, true, true},
        {"mixed scripts", "caf\u00e9 \u4E2D\u6587 \u0645\u0631\u062D\u0628\u0627", 120, true, true},
        {"ill-formed UTF-8", "a\xC3", 120, false, false},
    };
    for (const DisplayCase& c : cases) {
        for (bool newlines : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (newlines ? " (newlines allowed)" : " (no newlines)"));
            // The JSON library stores the bytes without checking them and looks at UTF-8 when it
            // serialises, so the ill-formed row reaches the validator intact.
            const nlohmann::json value = c.value;
            const std::optional<std::string> result = CorvalaneProtocol::validDisplayText(&value, c.maximum, newlines);
            EXPECT_EQ(result.has_value(), newlines ? c.withNewlines : c.withoutNewlines);
            if (result) {
                // Nothing is trimmed or normalised: "  word  " keeps its spaces.
                EXPECT_EQ(*result, c.value);
            }
        }
    }
}

// Base64

TEST(PrintableText, OutsideTextIsOneLineATerminalShowsAsText)
{
    struct Case {
        const char* what;
        std::string text;
        std::string printed;
    };
    // Controls turn into spaces, while format characters vanish without leaving a gap. Spaces are
    // not merged in general: BEL followed by ESC gives two, but CR LF gives one. The DEL at the
    // end of its row leaves no trailing space. An ill-formed byte shows as U+FFFD. In the last row
    // the ellipsis counts towards the limit, 39 + 1 = 40.
    const Case cases[] = {
        {"plain", "dunst", "dunst"},
        {"a retitle and a cleared screen", "x\x1b]0;owned\x07\x1b[2J\x1b[Hy", "x ]0;owned  [2J [Hy"},
        {"C1 controls, CSI among them, and DEL", "a\u009b31m\u0085b\x7f", "a 31m b"},
        {"bidi and other format characters", "abc\u202edef\u2066g\u200bh", "abcdefgh"},
        {"lines", "one\ntwo\r\nthree", "one two three"},
        {"ill-formed bytes", "a\xff\xc3" "b", "a\ufffd\ufffdb"},
        {"cut, within its limit", std::string(50, 'z'), std::string(39, 'z') + "\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(protocol::printableText(c.text, 40), c.printed) << c.what;
    // A huge value costs its bound, not its size.
    const std::string huge(100 * 1024 * 1024, 'x');
    // The expected result has the same form as for 50 letters: 39 of them and the ellipsis.
    EXPECT_EQ(protocol::printableText(huge, 40), std::string(39, 'x') + "\u2026");
    // Cut inside a character, the rest is still well-formed.
    const std::string wide = std::string(16 * 3 - 1, 'a') + "\u00e9\u00e9";
    EXPECT_EQ(protocol::printableText(wide, 3), "aa\u2026");
}

// The rows cover the three possible remainders of the length modulo 3. "f" is 0x66: its bits
// 011001 10, filled up with zeros, give 25 and 32, so "Zg", and two = complete the group of four.
TEST(Base64, EncodesTheStandardVectors)
{
    const struct {
        // The zero bytes need the count constructor, as a literal made of NULs would convert to an
        // empty string. FB FF gives 62, 63 and 60, which brings out both + and /.
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
        {std::string(3, '\0'), "AAAA"}, {"\xFF\xFF\xFF", "////"},
    };
    for (const auto& c : cases) {
        const Bytes raw = protocol::test::bytes(c.bytes);
        EXPECT_EQ(protocol::base64::encode(raw), c.text);
        // Decoding the expected text must return the original bytes, so an error made alike in
        // both directions would still show in the encoding check above.
        EXPECT_EQ(protocol::base64::decode(c.text), raw) << c.text;
    }
}

TEST(Base64, DecodingIsStrict)
{
    // Refused here are missing, surplus or misplaced padding, two padded texts joined together,
    // white space at any position, the URL alphabet's - and _, and other characters outside the
    // alphabet. "Zm8" shows that padding is required and not just tolerated.
    const char* refused[] = {
        "Zg",       "Zg=",      "Zg===",    "Z===",     "====",     "=",        "Zm9v=",    "Zm9v====",
        "Zg==Zg==", "Z=g=",     "Zm9v\n",   "Zm 9v",    " Zm9v",    "Zm9-",     "Zm9_",     "Zm9v\r\n",
        "Zm8",      "Zm9vY",    "Zm9\xC3\xA9", "Zm.v",
    };
    for (const char* text : refused) EXPECT_EQ(protocol::base64::decode(text), std::nullopt) << printable(text);
}

TEST(Base64, TheURLFormIsUnpaddedWithItsOwnTwoCharacters)
{
    // The same bytes as in the standard form differ in two ways: FB FF is "-_8" here and "+/8="
    // there, with 62 and 63 written as - and _ and the padding left out.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xFB\xFF", "-_8"}, {"\xFF\xFF\xFF", "____"},
    };
    for (const auto& c : cases) {
        const Bytes raw = protocol::test::bytes(c.bytes);
        EXPECT_EQ(protocol::base64::encodeURL(raw), c.text);
        EXPECT_EQ(protocol::base64::decodeURL(c.text), raw) << c.text;
    }
    // The two forms do not accept each other's spelling: padding and + or / are refused here. "Z"
    // and "Zm9vY" have lengths of 1 mod 4, where the last character has just six bits and cannot
    // fill a byte.
    for (const char* text : {"Zg==", "Zm8=", "+/8", "Z", "Zm9vY", "Zm9v\n", "Zm.v"})
        EXPECT_EQ(protocol::base64::decodeURL(text), std::nullopt) << printable(text);
}

// The decoder keeps spare bits ("Zh==" reads as "f"), so the identifier rule
// must refuse every text that does not re-encode to itself.
TEST(Base64, SpareBitsAreRefusedInIdentifiers)
{
    // The last character decides. g is 32 (100000) and has its four low bits clear, h is 33
    // (100001) and has not. With 23 characters two bits are spare: E is 4 (000100) and passes, D
    // is 3 (000011) and B is 1 (000001), so both fail.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {std::string(20, 'A') + "Zg", true},  {std::string(20, 'A') + "Zh", false}, // 16 bytes, 4 spare bits
        {std::string(23, 'A'), true},         {std::string(22, 'A') + "B", false},  // 17 bytes, 2 spare bits
        {std::string(22, 'A') + "E", true},   {std::string(22, 'A') + "D", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const nlohmann::json value = c.text;
        // Just acceptance is compared here; that an accepted value comes back unchanged is checked
        // in the identifier table.
        EXPECT_EQ(CorvalaneProtocol::validOpaqueID(&value).has_value(), c.accepted);
    }
}
