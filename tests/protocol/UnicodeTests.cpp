// Character data: grapheme cluster counting checked against the Unicode data's
// own conformance file (every line's boundaries must come out exactly), and
// the two character classes the validators use.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <utf8proc.h>

#include "protocol/Unicode.hpp"

namespace protocol {

#ifndef CORVALANE_GRAPHEME_BREAK_TEST
// Used when the build defines no path of its own, so a build can point both conformance tests at
// another copy of the data.
#define CORVALANE_GRAPHEME_BREAK_TEST "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"
#endif

namespace {

// The two marks are spelled as UTF-8 bytes, because the parser compares them with whole tokens
// read from the file.
constexpr std::string_view breakMark = "\xC3\xB7";    // ÷
constexpr std::string_view noBreakMark = "\xC3\x97";  // ×

// The starts are indices into the scalars, not byte offsets, and the end of the text is not
// counted as a start. That makes the number of starts equal to the number of clusters.
struct Sample {
    int line;
    std::u32string scalars;
    std::vector<std::size_t> starts;
};

// Parses "÷ 0020 × 0308 ÷ 0020 ÷  # comment" into scalars and cluster starts.
std::optional<Sample> parse(const std::string& text, int line)
{
    // Without a '#', find gives npos and substr keeps the whole line.
    const std::string data = text.substr(0, text.find('#'));
    std::istringstream tokens(data);
    Sample sample{line, {}, {}};
    std::string token;
    // Holds the last mark seen until the next scalar uses it. "÷ 0020 × 0308 ÷ 0020 ÷" gives three
    // scalars and the starts {0, 2}; the closing ÷ sets the flag but no scalar follows, so it adds
    // no start.
    bool breakBefore = false;
    while (tokens >> token) {
        if (token == breakMark) {
            breakBefore = true;
        } else if (token == noBreakMark) {
            breakBefore = false;
        } else {
            // This must come before the push, while the size is still the index the new scalar
            // will get.
            if (breakBefore) sample.starts.push_back(sample.scalars.size());
            // The scalars are hexadecimal without a prefix, hence base 16. A token that is neither
            // a mark nor a number makes stoul throw, which fails the test instead of dropping the
            // token.
            sample.scalars.push_back(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
        }
    }
    // Blank lines and lines holding just a comment end up here and are no samples.
    if (sample.scalars.empty()) return std::nullopt;
    return sample;
}

std::string describe(const Sample& sample)
{
    std::ostringstream out;
    out << "line " << sample.line << ": starts {";
    for (std::size_t start : sample.starts) out << ' ' << start;
    out << " }";
    return out.str();
}

} // namespace

// Cluster rules change between Unicode versions, so a failure here explains mismatches in the next
// test: data and tables then differ in version, and the counting code need not be wrong.
TEST(GraphemeBreak, ConformanceFileMatchesTheLibraryVersion)
{
    std::ifstream file(CORVALANE_GRAPHEME_BREAK_TEST);
    ASSERT_TRUE(file) << CORVALANE_GRAPHEME_BREAK_TEST << " is missing (Debian package unicode-data)";
    std::string header;
    std::getline(file, header);
    EXPECT_EQ(header, "# GraphemeBreakTest-" + std::string(utf8proc_unicode_version()) + ".txt")
        << "the conformance data and the character tables must be of one Unicode version";
}

TEST(GraphemeBreak, EveryLineOfTheConformanceFile)
{
    std::ifstream file(CORVALANE_GRAPHEME_BREAK_TEST);
    ASSERT_TRUE(file) << CORVALANE_GRAPHEME_BREAK_TEST << " is missing (Debian package unicode-data)";

    std::string text;
    int line = 0;
    int samples = 0;
    int mismatches = 0;
    while (std::getline(file, text)) {
        // Counted before parsing, so skipped comment lines are included and the reported number is
        // the line in the file.
        ++line;
        const std::optional<Sample> sample = parse(text, line);
        if (!sample) continue;
        ++samples;
        const std::vector<std::size_t> starts = unicode::graphemeClusterStarts(sample->scalars);
        if (starts != sample->starts) {
            ++mismatches;
            // The second description borrows the line and scalars of the sample but carries the
            // computed starts, so both lists print in the same form.
            ADD_FAILURE() << describe(*sample) << " expected, got " << describe({line, sample->scalars, starts});
        }
        // The count has its own function and is checked against the file, not against the starts
        // computed above.
        EXPECT_EQ(unicode::graphemeClusterCount(sample->scalars), sample->starts.size()) << "line " << line;
    }
    // A file cut short, or one without samples, would otherwise pass with zero mismatches.
    EXPECT_GT(samples, 600) << "the conformance file looks truncated";
    EXPECT_EQ(mismatches, 0);
}

// CR LF is one cluster but LF CR is two. Regional indicators pair up from the left, so three of
// them make one flag and one leftover, hence 2.
TEST(GraphemeBreak, CountsOfText)
{
    const struct {
        const char* text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},
        {"\r\n", 1},
        {"\n\r", 2},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"\U0001F1EB\U0001F1F7\U0001F1E9", 2},
        {"\u1100\u1161\u11A8", 1},
    };
    for (const auto& c : cases) {
        const std::optional<std::u32string> scalars = unicode::scalars(c.text);
        ASSERT_TRUE(scalars) << c.text;
        EXPECT_EQ(unicode::graphemeClusterCount(*scalars), c.count) << c.text;
    }
}

TEST(GraphemeBreak, ScalarsOfIllFormedTextAreRefused)
{
    // In order: a lead byte with nothing after it, an overlong form, a surrogate, a value above
    // U+10FFFF, a stray continuation byte after a letter, and a byte that UTF-8 does not use.
    const char* illFormed[] = {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80", "\xFF"};
    for (const char* text : illFormed) EXPECT_EQ(unicode::scalars(text), std::nullopt);
    EXPECT_EQ(unicode::scalars("a\u00e9\U0001F600"), std::u32string(U"a\u00e9\U0001F600"));
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpart)
{
    // The examples of the Unicode standard's "U+FFFD substitution of maximal
    // subparts", and sequences cut short at the end.
    const struct {
        // A truncated but so far valid sequence becomes one U+FFFD: F1 80 80 is replaced once. ED
        // A0 80 becomes three, because A0 cannot follow ED and so no two of its bytes belong
        // together.
        std::string bytes;
        std::u32string scalars;
    } cases[] = {
        {"a\u00e9\U0001F600\uFFFF", U"a\u00e9\U0001F600\uFFFF"},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA\uFFFD\uFFFDB"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", U"\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"ok\xE2\x80", U"ok\uFFFD"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::repairedScalars(c.bytes), c.scalars) << testing::PrintToString(c.bytes);
        // Encoding the same expected scalars ties the UTF-8 repair to the scalar repair, so the
        // two cannot drift apart.
        EXPECT_EQ(unicode::repairedUtf8(c.bytes), unicode::toUtf8(c.scalars)) << testing::PrintToString(c.bytes);
        // The strict decoder agrees: only text the repair leaves alone has scalars.
        EXPECT_EQ(unicode::scalars(c.bytes).has_value(), unicode::repairedUtf8(c.bytes) == c.bytes);
    }
}

TEST(CharacterClasses, WhiteSpaceAndLineBreaks)
{
    const char32_t members[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // The zero width characters U+200B, U+200D and U+FEFF are not white space, despite the names
    // some of them carry.
    const char32_t others[] = {0x00, 0x08, 0x0E, 0x1F, 'a', 0x200B, 0x200D, 0xFEFF, 0x180E, 0x0301};
    for (char32_t scalar : members) EXPECT_TRUE(unicode::isWhiteSpaceOrLineBreak(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);
    for (char32_t scalar : others) EXPECT_FALSE(unicode::isWhiteSpaceOrLineBreak(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);
}

TEST(CharacterClasses, ControlAndFormat)
{
    const char32_t members[] = {0x00, 0x09, 0x0A, 0x0D, 0x1F, 0x7F, 0x85, 0x9F, 0xAD, 0x600, 0x200B, 0x200D, 0x200E, 0x202E, 0x2060, 0xFEFF, 0xE0001};
    // U+2028 and U+2029 are separators with categories of their own, neither control nor format.
    // This is why display text may contain them although it refuses U+0085.
    const char32_t others[] = {0x20, 'a', 0xA0, 0x2028, 0x2029, 0xFE0F, 0x0301, 0x1F600, 0xE000};
    // The cast makes the stream print the scalar as a number, here in hexadecimal.
    for (char32_t scalar : members) EXPECT_TRUE(unicode::isControlOrFormat(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);
    for (char32_t scalar : others) EXPECT_FALSE(unicode::isControlOrFormat(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);
}

} // namespace protocol
