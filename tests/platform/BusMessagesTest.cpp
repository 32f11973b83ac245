#include <gtest/gtest.h>

#include "platform/KeeperChannel.hpp"
#include "platform/dbus/DesktopApplication.hpp"
#include "platform/dbus/NotificationServer.hpp"

namespace {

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

TEST(DesktopApplication, ObjectPathFollowsTheApplicationID)
{
    EXPECT_EQ(platform::dbus::objectPathFor("org.gnome.Terminal"), "/org/gnome/Terminal");
    EXPECT_EQ(platform::dbus::objectPathFor("org.example.my-app"), "/org/example/my_app");
}

TEST(KeeperChannel, RequestSurvivesTheRoundTrip)
{
    const platform::NotificationRequest request{"AAAAAAAAAAAAAAAAAAAAAA", content("  Agent  ", "body\n\tline")};
    const auto decoded = platform::keeper::decodeRequest(
        CorvalaneProtocol::decodeFrame(CorvalaneProtocol::frame(platform::keeper::encodeRequest(request))));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->identifier, request.identifier);
    EXPECT_EQ(decoded->content, request.content);

    platform::NotificationRequest silent = request;
    silent.content.sound.reset();
    const auto decodedSilent = platform::keeper::decodeRequest(platform::keeper::encodeRequest(silent));
    ASSERT_TRUE(decodedSilent);
    EXPECT_FALSE(decodedSilent->content.sound);
}

TEST(KeeperChannel, IncompleteRequestsAndAnswersAreRefused)
{
    Message request = platform::keeper::encodeRequest({"id", content("a", "b")});
    request.erase("title");
    EXPECT_FALSE(platform::keeper::decodeRequest(request));
    request["title"] = 5;
    EXPECT_FALSE(platform::keeper::decodeRequest(request));

    using platform::keeper::Answer;
    const Answer shown = platform::keeper::decodeAnswer(platform::keeper::encodeAnswer(platform::keeper::Shown{42}));
    ASSERT_TRUE(std::holds_alternative<platform::keeper::Shown>(shown));
    EXPECT_EQ(std::get<platform::keeper::Shown>(shown).serverID, 42u);
    EXPECT_TRUE(std::holds_alternative<platform::NotificationError>(
        platform::keeper::decodeAnswer(platform::keeper::encodeAnswer(platform::NotificationError{"no"}))));
    EXPECT_TRUE(std::holds_alternative<platform::NotificationError>(platform::keeper::decodeAnswer(Message{{"id", -1}})));
    EXPECT_TRUE(std::holds_alternative<platform::NotificationError>(platform::keeper::decodeAnswer(Message::object())));
}

} // namespace
