/*
 * Checks what the application puts on the bus and on the channel between broker and keeper. Text
 * rules are compared with fixed tables and, for single characters, with the verdict of sd-bus
 * itself, so the project's own filter cannot drift from the library. The channel tests encode a
 * value, sometimes damage the resulting message, and decode it again: an intact message must give
 * back what went in, and a damaged one must be refused. No bus or keeper is started for this.
 */
#include <gtest/gtest.h>

#include "BusOracle.hpp"
#include "platform/KeeperChannel.hpp"
#include "platform/dbus/DesktopApplication.hpp"
#include "platform/dbus/NotificationServer.hpp"
#include "protocol/BusString.hpp"
#include "protocol/Unicode.hpp"

namespace {

// The parameters come as subtitle and body, but the aggregate takes title, body, subtitle, so they
// change places here.
platform::NotificationContent content(std::string subtitle, std::string body)
{
    return {"title", std::move(body), std::move(subtitle), platform::NotificationSound::defaultSound(), "thread"};
}

TEST(NotificationBody, SummaryThenAttributionLineEscapedOnlyForMarkup)
{
    struct Case {
        const char* subtitle;
        const char* body;
        bool markup;
        const char* expected;
    };
    // The same text appears with and without markup. With it, ampersands and angle brackets are
    // escaped in both the body and the attribution line, and text that already looks like an
    // entity has its ampersand escaped once more, so the reader sees it as typed. Newlines and
    // tabs pass through, and the title is not part of the result.
    const Case cases[] = {
        {"Agent A", "plain", false, "plain\nAgent A"},
        {"Agent A", "plain", true, "plain\nAgent A"},
        {"Agent <A>", "x < y && y > z", false, "x < y && y > z\nAgent <A>"},
        {"Agent <A>", "x < y && y > z", true, "x &lt; y &amp;&amp; y &gt; z\nAgent &lt;A&gt;"},
        {"A", "&amp; stays literal", true, "&amp;amp; stays literal\nA"},
        {"A", "line\n\ttab", true, "line\n\ttab\nA"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::dbus::notificationBody(content(c.subtitle, c.body), c.markup), c.expected) << c.body;
}

TEST(BusString, HoldsExactlyWhatSdBusAccepts)
{
    std::size_t disagreements = 0;
    // Goes through every code point up to the last one, 1,114,112 values in all, so no range
    // boundary can be missed.
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        // The 2,048 surrogates have no valid UTF-8 form that could be put to sd-bus, so they are
        // only required to be refused.
        if (scalar >= 0xD800 && scalar <= 0xDFFF) {
            EXPECT_FALSE(busString::mayHold(scalar));
            continue;
        }
        const bool accepted = busOracle::acceptsString(unicode::toUtf8(std::u32string(1, scalar)));
        // The counter grows only on a disagreement, and just the first five are printed. A range
        // that is wrong throughout then gives a short report, while the total is still checked at
        // the end.
        if (busString::mayHold(scalar) != accepted && ++disagreements <= 5)
            ADD_FAILURE() << std::hex << "U+" << static_cast<std::uint32_t>(scalar) << ": sd-bus says " << accepted;
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(BusString, RefusedScalarsAndIllFormedBytesBecomeReplacementCharacters)
{
    // Both fields are std::string because a C string would end at the embedded null byte of one
    // case.
    struct Case {
        std::string bytes;
        std::string acceptable;
    };
    // Noncharacters such as U+FFFE become one replacement character each, while their neighbours
    // U+FDCF and U+FDF0 stay. The explicit length 10 keeps the null byte inside its string. A
    // sequence cut short after two bytes gives one replacement, but an encoded surrogate gives
    // three, one for each byte. The literal is split before the b because a hex escape would
    // otherwise swallow it.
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
        const std::string acceptable = busString::acceptable(c.bytes);
        EXPECT_EQ(acceptable, c.acceptable) << c.bytes;
        // The cleaned text is also put to sd-bus, so a mistake in the expected column cannot hide
        // an unacceptable result.
        EXPECT_TRUE(busOracle::acceptsString(acceptable)) << c.bytes;
    }
}

TEST(NotificationBody, MarkupWhenListedForDunstOrWhenUnknown)
{
    using List = std::optional<std::vector<std::string>>;
    // An absent list means the server's capabilities are unknown, and markup is then assumed. The
    // last case holds a list that is present but empty, which is an answer and means no markup.
    EXPECT_TRUE(platform::dbus::readsBodyMarkup(List{}, ""));
    EXPECT_TRUE(platform::dbus::readsBodyMarkup(List{{"actions", "body-markup"}}, "Xfce Notify Daemon"));
    // dunst is taken to read markup even when it does not list it. The same list from another
    // server gives the opposite result.
    EXPECT_TRUE(platform::dbus::readsBodyMarkup(List{{"actions", "body"}}, "dunst"));
    EXPECT_FALSE(platform::dbus::readsBodyMarkup(List{{"actions", "body"}}, "mako"));
    EXPECT_FALSE(platform::dbus::readsBodyMarkup(List{std::vector<std::string>{}}, ""));
}

TEST(DesktopApplication, ObjectPathFollowsTheApplicationID)
{
    EXPECT_EQ(platform::dbus::objectPathFor("org.gnome.Terminal"), "/org/gnome/Terminal");
    // Object path elements allow only letters, digits and underscores, so the hyphen cannot stay
    // as it is.
    EXPECT_EQ(platform::dbus::objectPathFor("org.example.my-app"), "/org/example/my_app");
}

TEST(DesktopApplication, WellKnownNamesAreCheckedElementByElement)
{
    // A valid name has at least two elements, none of them empty or starting with a digit. Unique
    // names, which begin with a colon, are refused, and so is any character outside ASCII letters,
    // digits, hyphen and underscore.
    const std::pair<const char*, bool> cases[] = {
        {"org.gnome.Terminal", true},  {"org.kde.konsole", true},   {"net.kovidgoyal.kitty", true},
        {"a.b", true},                 {"com.example.my-app_2", true}, {"", false},
        {"single", false},             {"org..Terminal", false},    {".org.Terminal", false},
        {"org.Terminal.", false},      {"org.2gnome.Terminal", false}, {":1.42", false},
        {"org.gnome.Terminal;rm", false}, {"org.gnome/Terminal", false}, {"org.gnome.Termin\u00e4l", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(busString::isWellKnownName(name), valid) << name;
    // Bus names may have 255 bytes: 2 + 253 just fits, and 2 + 254 is one too many.
    EXPECT_TRUE(busString::isWellKnownName("a." + std::string(253, 'b')));
    EXPECT_FALSE(busString::isWellKnownName("a." + std::string(254, 'b')));
}

platform::keeper::Request keeperRequest(std::string terminal = "org.kde.konsole")
{
    // The outer spaces, the newline and the tab are there to show that the channel neither trims
    // nor alters text.
    return {{"AAAAAAAAAAAAAAAAAAAAAA", content("  Agent  ", "body\n\tline")}, std::move(terminal), "unix:path=/run/bus"};
}

TEST(KeeperChannel, RequestSurvivesTheRoundTrip)
{
    // An empty terminal is a valid request too and must come back empty, not be refused as a bad
    // bus name.
    for (const std::string terminal : {"org.kde.konsole", ""}) {
        const platform::keeper::Request request = keeperRequest(terminal);
        // Goes through the frame as well as the message encoding, as a request does on the socket.
        const auto decoded = platform::keeper::decodeRequest(
            CorvalaneProtocol::decodeFrame(CorvalaneProtocol::frame(platform::keeper::encodeRequest(request))));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->notification.identifier, request.notification.identifier);
        EXPECT_EQ(decoded->notification.content, request.notification.content);
        EXPECT_EQ(decoded->terminal, terminal);
        EXPECT_EQ(decoded->busAddress, "unix:path=/run/bus");
    }

    // A missing sound must stay missing and not turn into the default sound on the way.
    platform::keeper::Request silent = keeperRequest();
    silent.notification.content.sound.reset();
    const auto decodedSilent = platform::keeper::decodeRequest(platform::keeper::encodeRequest(silent));
    ASSERT_TRUE(decodedSilent);
    EXPECT_FALSE(decodedSilent->notification.content.sound);
}

TEST(KeeperChannel, IncompleteRequestsAndAnswersAreRefused)
{
    // Each key is tested twice: first missing, then put back as a number where text is expected.
    for (const char* key : {"title", "bus", "identifier"}) {
        Message request = platform::keeper::encodeRequest(keeperRequest());
        request.erase(key);
        EXPECT_FALSE(platform::keeper::decodeRequest(request)) << key;
        request[key] = 5;
        EXPECT_FALSE(platform::keeper::decodeRequest(request)) << key;
    }
    // Text that is no bus name, a value that is no text, and a unique name are all refused as a
    // terminal.
    for (const Message& terminal : {Message("not a bus name"), Message(7), Message(":1.5")}) {
        Message request = platform::keeper::encodeRequest(keeperRequest());
        request["terminal"] = terminal;
        EXPECT_FALSE(platform::keeper::decodeRequest(request)) << terminal;
    }
    EXPECT_FALSE(platform::keeper::decodeRequest(Message::array()));

    using platform::keeper::Answer;
    const Answer shown = platform::keeper::decodeAnswer(platform::keeper::encodeAnswer(platform::keeper::Shown{42}));
    ASSERT_TRUE(std::holds_alternative<platform::keeper::Shown>(shown));
    EXPECT_EQ(std::get<platform::keeper::Shown>(shown).serverID, 42u);
    EXPECT_TRUE(std::holds_alternative<platform::NotificationError>(
        platform::keeper::decodeAnswer(platform::keeper::encodeAnswer(platform::NotificationError{"no"}))));
    // Unlike the request decoder, this one always returns an answer, so a negative id and an
    // object without any id become errors.
    EXPECT_TRUE(std::holds_alternative<platform::NotificationError>(platform::keeper::decodeAnswer(Message{{"id", -1}})));
    EXPECT_TRUE(std::holds_alternative<platform::NotificationError>(platform::keeper::decodeAnswer(Message::object())));
}

TEST(KeeperChannel, ResponseCarriesIdentifierActionAndToken)
{
    platform::keeper::Response response;
    response.response.notification.request.identifier = "AAAAAAAAAAAAAAAAAAAAAA";
    response.response.actionIdentifier = "default";
    response.activationToken = "xdg-token";
    const auto decoded = platform::keeper::decodeResponse(platform::keeper::encodeResponse(response));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->response.notification.request.identifier, "AAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(decoded->response.actionIdentifier, "default");
    EXPECT_EQ(decoded->activationToken, "xdg-token");
    // The token has to be present in the message, so a response without it is refused as a whole.
    Message partial = platform::keeper::encodeResponse(response);
    partial.erase("token");
    EXPECT_FALSE(platform::keeper::decodeResponse(partial));
}

} // namespace
