/*
 * Checks the functions that shape text and names for D-Bus: notification bodies, strings a message
 * may hold, object paths and well-known names. Most tests walk a table of inputs with their
 * expected results. The string tests also ask bus_oracle, so the rules in protocol::bus_string are
 * held against a second opinion and not only against the tables.
 */
#include <gtest/gtest.h>

#include "BusOracle.hpp"
#include "bus/DesktopApplication.hpp"
#include "bus/NotificationServer.hpp"
#include "protocol/BusString.hpp"
#include "protocol/Unicode.hpp"

namespace {

TEST(NotificationBody, SummaryThenAttributionLineEscapedOnlyForMarkup)
{
    // With markup on, body and subtitle are both escaped, and an entity already in the text is
    // escaped again: "&amp;" becomes "&amp;amp;", so a reader of markup shows what was sent.
    struct Case {
        const char* subtitle;
        const char* body;
        bool markup;
        const char* expected;
    };
    const Case cases[] = {
        {"Agent A", "plain", false, "plain\nAgent A"},
        {"Agent A", "plain", true, "plain\nAgent A"},
        {"Agent <A>", "x < y && y > z", false, "x < y && y > z\nAgent <A>"},
        {"Agent <A>", "x < y && y > z", true, "x &lt; y &amp;&amp; y &gt; z\nAgent &lt;A&gt;"},
        {"A", "&amp; stays literal", true, "&amp;amp; stays literal\nA"},
        {"A", "line\n\ttab", true, "line\n\ttab\nA"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bus::notificationBody(c.body, c.subtitle, c.markup), c.expected) << c.body;
}

TEST(BusString, HoldsExactlyWhatSdBusAccepts)
{
    std::size_t disagreements = 0;
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        // Surrogates are no scalar values and have no UTF-8 form, so they must be refused without
        // asking the oracle.
        if (scalar >= 0xD800 && scalar <= 0xDFFF) {
            EXPECT_FALSE(protocol::bus_string::mayHold(scalar));
            continue;
        }
        const bool accepted = bus_oracle::acceptsString(protocol::unicode::toUtf8(std::u32string(1, scalar)));
        // The count goes up only on a mismatch, and only the first five are printed; a wrong range
        // could otherwise flood the output with up to a million lines.
        if (protocol::bus_string::mayHold(scalar) != accepted && ++disagreements <= 5)
            ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(scalar) << ": sd-bus says " << accepted;
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(BusString, RefusedScalarsAndIllFormedBytesBecomeReplacementCharacters)
{
    struct Case {
        std::string bytes;
        std::string acceptable;
    };
    // A cut-off sequence (e2 82) becomes one replacement character, but an encoded surrogate (ed
    // a0 80) becomes three, one for each byte. The explicit length 10 keeps the text after the
    // NUL, and the split literal stops \xff from taking the "b" as another hex digit.
    const Case cases[] = {
        {"plain \u2713 text", "plain \u2713 text"},
        {"x\ufffe y\uffff", "x\ufffd y\ufffd"},
        {"\ufdd0\ufdef\U0001fffe\U0010ffff", "\ufffd\ufffd\ufffd\ufffd"},
        {"\ufdcf\ufdf0\U0010fffd", "\ufdcf\ufdf0\U0010fffd"},
        {std::string("nul\0inside", 10), "nul\ufffdinside"},
        {"a\xff" "b\xe2\x82", "a\ufffdb\ufffd"},
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
    };
    for (const Case& c : cases) {
        const std::string acceptable = protocol::bus_string::acceptable(c.bytes);
        EXPECT_EQ(acceptable, c.acceptable) << c.bytes;
        EXPECT_TRUE(bus_oracle::acceptsString(acceptable)) << c.bytes;
    }
}

TEST(NotificationBody, MarkupWhenListedForDunstOrWhenUnknown)
{
    using List = std::optional<std::vector<std::string>>;
    // No list at all counts as markup, while a list that is present but empty, as in the last
    // check, does not.
    EXPECT_TRUE(bus::readsBodyMarkup(List{}, ""));
    EXPECT_TRUE(bus::readsBodyMarkup(List{{"actions", "body-markup"}}, "Xfce Notify Daemon"));
    EXPECT_TRUE(bus::readsBodyMarkup(List{{"actions", "body"}}, "dunst"));
    EXPECT_FALSE(bus::readsBodyMarkup(List{{"actions", "body"}}, "mako"));
    EXPECT_FALSE(bus::readsBodyMarkup(List{std::vector<std::string>{}}, ""));
}

TEST(DesktopApplication, ObjectPathFollowsTheApplicationID)
{
    EXPECT_EQ(bus::objectPathFor("org.gnome.Terminal"), "/org/gnome/Terminal");
    // A path element may hold only letters, digits and underscores, so the hyphen has to change.
    EXPECT_EQ(bus::objectPathFor("org.example.my-app"), "/org/example/my_app");
}

TEST(DesktopApplication, WellKnownNamesAreCheckedElementByElement)
{
    const std::pair<const char*, bool> cases[] = {
        {"org.gnome.Terminal", true},  {"org.kde.konsole", true},   {"net.kovidgoyal.kitty", true},
        {"a.b", true},                 {"com.example.my-app_2", true}, {"", false},
        {"single", false},             {"org..Terminal", false},    {".org.Terminal", false},
        {"org.Terminal.", false},      {"org.2gnome.Terminal", false}, {":1.42", false},
        {"org.gnome.Terminal;rm", false}, {"org.gnome/Terminal", false}, {"org.gnome.Termin\u00e4l", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(protocol::bus_string::isWellKnownName(name), valid) << name;
    // 2 + 253 makes 255 characters, the longest name D-Bus allows; one more is refused.
    EXPECT_TRUE(protocol::bus_string::isWellKnownName("a." + std::string(253, 'b')));
    EXPECT_FALSE(protocol::bus_string::isWellKnownName("a." + std::string(254, 'b')));
}

} // namespace
