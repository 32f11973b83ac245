#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "protocol/KeeperMessages.hpp"

namespace {

namespace keeper = protocol::keeper;

TEST(KeeperMessages, WithdrawAndCountsCheckBackToThemselves)
{
    const std::string id = "AAAAAAAAAAAAAAAAAAAAAA";
    const Message withdraw = keeper::encode(keeper::WithdrawRequest{id});
    EXPECT_EQ(withdraw, (Message{{"withdraw", id}}));
    const auto asked = keeper::checkWithdrawRequest(withdraw);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->identifier, id);

    for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(count);
        const auto withdrawn = keeper::checkWithdrawnCount(keeper::encode(keeper::WithdrawnCount{count}));
        ASSERT_TRUE(withdrawn);
        EXPECT_EQ(withdrawn->count, count);
        const auto held = keeper::checkHeldCount(keeper::encode(keeper::HeldCount{count}));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->count, count);
    }

    EXPECT_TRUE(keeper::isHeldQuery(keeper::encode(keeper::HeldQuery{})));
    EXPECT_TRUE(keeper::isHeldQuery(Message::parse(R"({"query":"held"})")));
}

TEST(KeeperMessages, OtherShapesAreRefused)
{
    const char* withdrawRequests[] = {
        R"({"withdraw":7})", R"({"withdraw":null})", R"({"withdraw":"A","extra":1})", R"({"withdrawn":"A"})",
        R"(["withdraw","A"])", R"({})",
    };
    for (const char* text : withdrawRequests) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(keeper::checkWithdrawRequest(Message::parse(text)));
    }
    const char* counts[] = {
        R"({"withdrawn":-1,"held":-1})", R"({"withdrawn":1.5,"held":1.5})", R"({"withdrawn":"2","held":"2"})",
        R"({"count":2})", R"([2])",
    };
    for (const char* text : counts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(keeper::checkWithdrawnCount(Message::parse(text)));
        EXPECT_FALSE(keeper::checkHeldCount(Message::parse(text)));
    }
    for (const char* text : {R"({"query":"Held"})", R"({"query":"held","x":1})", R"({"query":1})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(keeper::isHeldQuery(Message::parse(text)));
    }
}

} // namespace

TEST(KeeperMessages, ARefusalOfAnyLengthFitsOneFrame)
{
    const std::string shortReason = "org.freedesktop.Notifications.Error.Refused: refused";
    const auto kept = keeper::checkShowAnswer(keeper::encode(keeper::ShowAnswer{keeper::Refused{shortReason}}));
    EXPECT_EQ(std::get<keeper::Refused>(kept).reason, shortReason);

    // A server's error text of 40 KB, and one of escapes that grow when encoded.
    for (const std::string& reason : {std::string(40000, 'x'), std::string(20000, '"')}) {
        const Message answer = keeper::encode(keeper::ShowAnswer{keeper::Refused{reason}});
        EXPECT_LE(CorvalaneProtocol::frame(answer).size(), 4u + CorvalaneProtocol::maximumFrameBytes);
        const std::string relayed = std::get<keeper::Refused>(keeper::checkShowAnswer(answer)).reason;
        EXPECT_LE(relayed.size(), keeper::maximumReasonBytes);
        EXPECT_EQ(relayed.substr(0, 10), reason.substr(0, 10));
    }
}

namespace {

keeper::ShowRequest showRequest(std::string terminal = "org.kde.konsole")
{
    return {"AAAAAAAAAAAAAAAAAAAAAA", "title", "body\n\tline", "  Agent  ", "thread", "default", std::move(terminal),
            "unix:path=/run/bus"};
}

} // namespace

TEST(KeeperMessages, ShowRequestSurvivesTheRoundTrip)
{
    for (const std::string terminal : {"org.kde.konsole", ""}) {
        const keeper::ShowRequest request = showRequest(terminal);
        const auto decoded = keeper::checkShowRequest(
            CorvalaneProtocol::decodeFrame(CorvalaneProtocol::frame(keeper::encode(request))));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->identifier, request.identifier);
        EXPECT_EQ(decoded->title, request.title);
        EXPECT_EQ(decoded->body, request.body);
        EXPECT_EQ(decoded->subtitle, request.subtitle);
        EXPECT_EQ(decoded->thread, request.thread);
        EXPECT_EQ(decoded->sound, request.sound);
        EXPECT_EQ(decoded->terminal, terminal);
        EXPECT_EQ(decoded->bus, "unix:path=/run/bus");
    }

    keeper::ShowRequest silent = showRequest();
    silent.sound.reset();
    const auto decodedSilent = keeper::checkShowRequest(keeper::encode(silent));
    ASSERT_TRUE(decodedSilent);
    EXPECT_FALSE(decodedSilent->sound);
}

TEST(KeeperMessages, IncompleteShowRequestsAndAnswersAreRefused)
{
    for (const char* key : {"title", "bus", "identifier"}) {
        Message request = keeper::encode(showRequest());
        request.erase(key);
        EXPECT_FALSE(keeper::checkShowRequest(request)) << key;
        request[key] = 5;
        EXPECT_FALSE(keeper::checkShowRequest(request)) << key;
    }
    for (const Message& terminal : {Message("not a bus name"), Message(7), Message(":1.5")}) {
        Message request = keeper::encode(showRequest());
        request["terminal"] = terminal;
        EXPECT_FALSE(keeper::checkShowRequest(request)) << terminal;
    }
    EXPECT_FALSE(keeper::checkShowRequest(Message::array()));

    const keeper::ShowAnswer shown = keeper::checkShowAnswer(keeper::encode(keeper::ShowAnswer{keeper::Shown{42}}));
    ASSERT_TRUE(std::holds_alternative<keeper::Shown>(shown));
    EXPECT_EQ(std::get<keeper::Shown>(shown).serverID, 42u);
    EXPECT_TRUE(std::holds_alternative<keeper::Refused>(
        keeper::checkShowAnswer(keeper::encode(keeper::ShowAnswer{keeper::Refused{"no"}}))));
    EXPECT_TRUE(std::holds_alternative<keeper::Refused>(keeper::checkShowAnswer(Message{{"id", -1}})));
    EXPECT_TRUE(std::holds_alternative<keeper::Refused>(keeper::checkShowAnswer(Message::object())));
}

TEST(KeeperMessages, ClickCarriesIdentifierActionTokenAndTerminal)
{
    for (const std::string terminal : {"org.kde.konsole", ""}) {
        const keeper::ClickResponse click{"AAAAAAAAAAAAAAAAAAAAAA", "default", "xdg-token", terminal};
        const auto decoded = keeper::checkClickResponse(keeper::encode(click));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->identifier, "AAAAAAAAAAAAAAAAAAAAAA");
        EXPECT_EQ(decoded->action, "default");
        EXPECT_EQ(decoded->activationToken, "xdg-token");
        EXPECT_EQ(decoded->terminal, terminal);
    }
    const Message whole = keeper::encode(keeper::ClickResponse{"AAAAAAAAAAAAAAAAAAAAAA", "default", "xdg-token", ""});
    Message partial = whole;
    partial.erase("token");
    EXPECT_FALSE(keeper::checkClickResponse(partial));
    for (const Message& terminal : {Message("not a bus name"), Message(7), Message(":1.5")}) {
        Message click = whole;
        click["terminal"] = terminal;
        EXPECT_FALSE(keeper::checkClickResponse(click)) << terminal;
    }
}
