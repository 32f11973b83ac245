/*
 * Turns keeper messages into JSON and hands them to the matching check function, which must give
 * the same fields back. The check functions also get altered or foreign JSON, which they must turn
 * down. A failed check shows as an empty optional or false, except for the show answer, where
 * unreadable input comes back as the Refused alternative of a variant. The tests share no state;
 * most work on the JSON object in memory, and two also pass it through a frame.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "protocol/KeeperMessages.hpp"

namespace {

namespace messages = protocol::keeper;

TEST(KeeperMessages, WithdrawAndCountsCheckBackToThemselves)
{
    const std::string id = "AAAAAAAAAAAAAAAAAAAAAA";
    const Message withdraw = messages::encode(messages::WithdrawRequest{id});
    // Compared with literal JSON as well, because a round trip alone would still pass if encoder
    // and check agreed on a wrong key.
    EXPECT_EQ(withdraw, (Message{{"withdraw", id}}));
    const auto asked = messages::checkWithdrawRequest(withdraw);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->identifier, id);

    // Zero is a real count: it must come back as a filled optional holding 0, not as an empty one,
    // which means a refused message.
    for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(count);
        const auto withdrawn = messages::checkWithdrawnCount(messages::encode(messages::WithdrawnCount{count}));
        ASSERT_TRUE(withdrawn);
        EXPECT_EQ(withdrawn->count, count);
        const auto held = messages::checkHeldCount(messages::encode(messages::HeldCount{count}));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->count, count);
    }

    EXPECT_TRUE(messages::isHeldQuery(messages::encode(messages::HeldQuery{})));
    // Parsed from text so that the form on the wire is fixed too, independent of what the encoder
    // writes.
    EXPECT_TRUE(messages::isHeldQuery(Message::parse(R"({"query":"held"})")));
}

TEST(KeeperMessages, AClicksTokenIsAskedForByIdentifierAndAnsweredEmptyWhenNone)
{
    const std::string id = "AAAAAAAAAAAAAAAAAAAAAA";
    const auto asked = messages::checkClickTokenQuery(messages::encode(messages::ClickTokenQuery{id}));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->identifier, id);
    // An empty token is a valid answer: the optional is filled and holds "". An empty optional is
    // kept for answers of the wrong shape.
    for (const std::string token : {"", "gnome-shell/Corvalane/4520-0-host_TIME123"}) {
        const auto answered = messages::checkClickToken(messages::encode(messages::ClickToken{token}));
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->token, token);
    }
    // Neither passes for the other's questions, nor in another shape.
    EXPECT_FALSE(messages::checkHoldsQuery(messages::encode(messages::ClickTokenQuery{id})));
    EXPECT_FALSE(messages::checkClickTokenQuery(messages::encode(messages::HoldsQuery{id})));
    // In turn: no identifier, an identifier that is not a string, and a key that does not belong.
    for (const char* text : {R"({"query":"click_token"})", R"({"query":"click_token","identifier":1})",
                             R"({"query":"click_token","identifier":"A","x":1})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(messages::checkClickTokenQuery(Message::parse(text)));
    }
    // Null does not stand for "no token"; only the empty string does. An extra key, another key
    // name and an array are refused as well.
    for (const char* text : {R"({"click_token":null})", R"({"click_token":"t","x":1})", R"({"token":"t"})", R"(["t"])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(messages::checkClickToken(Message::parse(text)));
    }
}

TEST(KeeperMessages, OtherShapesAreRefused)
{
    const char* withdrawRequests[] = {
        R"({"withdraw":7})", R"({"withdraw":null})", R"({"withdraw":"A","extra":1})", R"({"withdrawn":"A"})",
        R"(["withdraw","A"])", R"({})",
    };
    for (const char* text : withdrawRequests) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(messages::checkWithdrawRequest(Message::parse(text)));
    }
    // The first three texts carry both keys, so that one list can be put to both count checks:
    // negative, fractional and string values.
    const char* counts[] = {
        R"({"withdrawn":-1,"held":-1})", R"({"withdrawn":1.5,"held":1.5})", R"({"withdrawn":"2","held":"2"})",
        R"({"count":2})", R"([2])",
    };
    for (const char* text : counts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(messages::checkWithdrawnCount(Message::parse(text)));
        EXPECT_FALSE(messages::checkHeldCount(Message::parse(text)));
    }
    // The query word is matched with its case, and the object may hold nothing besides it.
    for (const char* text : {R"({"query":"Held"})", R"({"query":"held","x":1})", R"({"query":1})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(messages::isHeldQuery(Message::parse(text)));
    }
}

} // namespace

TEST(KeeperMessages, ARefusalOfAnyLengthFitsOneFrame)
{
    // A reason within the limit must come back unchanged; shortening is only for long ones.
    const std::string shortReason = "org.freedesktop.Notifications.Error.Refused: refused";
    const auto kept = messages::checkShowAnswer(messages::encode(messages::ShowAnswer{messages::Refused{shortReason}}));
    EXPECT_EQ(std::get<messages::Refused>(kept).reason, shortReason);

    // A server's error text of 40 KB, and one of escapes that grow when encoded.
    for (const std::string& reason : {std::string(40000, 'x'), std::string(20000, '"')}) {
        const Message answer = messages::encode(messages::ShowAnswer{messages::Refused{reason}});
        // The 4 is the length prefix, which maximumFrameBytes does not count. The quotes matter
        // here: each becomes two bytes in JSON, so 20000 of them take 40000 bytes, and a reason
        // must be cut with its encoded size in mind.
        EXPECT_LE(CorvalaneProtocol::frame(answer).size(), 4u + CorvalaneProtocol::maximumFrameBytes);
        const std::string relayed = std::get<messages::Refused>(messages::checkShowAnswer(answer)).reason;
        EXPECT_LE(relayed.size(), messages::maximumReasonBytes);
        // The start of the reason has to survive, so a long text may lose its end but not be
        // replaced.
        EXPECT_EQ(relayed.substr(0, 10), reason.substr(0, 10));
    }
}

namespace {

// Builds a request that passes the check, for tests to use whole or to damage in one field. The
// terminal is a parameter because an empty one is valid too.
messages::ShowRequest showRequest(std::string terminal = "org.kde.konsole")
{
    // The values are positional and nearly all strings, so reordering the fields of ShowRequest
    // would shift them without a compile error. The newline, the tab and the outer spaces are
    // there to show any trimming or lost escape.
    return {"AAAAAAAAAAAAAAAAAAAAAA", "title", "body\n\tline", "  Agent  ", "thread", "default", std::move(terminal),
            "unix:path=/run/bus"};
}

} // namespace

TEST(KeeperMessages, ShowRequestSurvivesTheRoundTrip)
{
    for (const std::string terminal : {"org.kde.konsole", ""}) {
        const messages::ShowRequest request = showRequest(terminal);
        // Goes through the frame's bytes and not just the JSON object, so that serialising and
        // parsing are covered as well.
        const auto decoded = messages::checkShowRequest(
            CorvalaneProtocol::decodeFrame(CorvalaneProtocol::frame(messages::encode(request))));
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

    messages::ShowRequest silent = showRequest();
    // Sound may be absent: the request stays valid and decodes with no sound, rather than with an
    // empty string.
    silent.sound.reset();
    const auto decodedSilent = messages::checkShowRequest(messages::encode(silent));
    ASSERT_TRUE(decodedSilent);
    EXPECT_FALSE(decodedSilent->sound);
}

TEST(KeeperMessages, IncompleteShowRequestsAndAnswersAreRefused)
{
    for (const char* key : {"title", "bus", "identifier"}) {
        Message request = messages::encode(showRequest());
        request.erase(key);
        EXPECT_FALSE(messages::checkShowRequest(request)) << key;
        // Assigning through the key puts the erased entry back, so the first check sees a missing
        // field and this one a field of the wrong type.
        request[key] = 5;
        EXPECT_FALSE(messages::checkShowRequest(request)) << key;
    }
    // A terminal that is not empty must be a well-known bus name. ":1.5" has the form of a unique
    // connection name, which D-Bus hands out per connection, and is refused like plain text or a
    // number.
    for (const Message& terminal : {Message("not a bus name"), Message(7), Message(":1.5")}) {
        Message request = messages::encode(showRequest());
        request["terminal"] = terminal;
        EXPECT_FALSE(messages::checkShowRequest(request)) << terminal;
    }
    EXPECT_FALSE(messages::checkShowRequest(Message::array()));

    const messages::ShowAnswer shown = messages::checkShowAnswer(messages::encode(messages::ShowAnswer{messages::Shown{42}}));
    ASSERT_TRUE(std::holds_alternative<messages::Shown>(shown));
    EXPECT_EQ(std::get<messages::Shown>(shown).serverID, 42u);
    EXPECT_TRUE(std::holds_alternative<messages::Refused>(
        messages::checkShowAnswer(messages::encode(messages::ShowAnswer{messages::Refused{"no"}}))));
    // An answer that cannot be read counts as a refusal, so a caller gets Shown only with a usable
    // server ID. A negative ID and an empty object both end up here.
    EXPECT_TRUE(std::holds_alternative<messages::Refused>(messages::checkShowAnswer(Message{{"id", -1}})));
    EXPECT_TRUE(std::holds_alternative<messages::Refused>(messages::checkShowAnswer(Message::object())));
}

TEST(KeeperMessages, ClickCarriesIdentifierActionTokenAndTerminal)
{
    for (const std::string terminal : {"org.kde.konsole", ""}) {
        const messages::ClickResponse click{"AAAAAAAAAAAAAAAAAAAAAA", "default", "xdg-token", terminal};
        const auto decoded = messages::checkClickResponse(messages::encode(click));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->identifier, "AAAAAAAAAAAAAAAAAAAAAA");
        EXPECT_EQ(decoded->action, "default");
        EXPECT_EQ(decoded->activationToken, "xdg-token");
        EXPECT_EQ(decoded->terminal, terminal);
    }
    // Kept whole and copied for each variation, so that one damaged field does not carry over into
    // the next check.
    const Message whole = messages::encode(messages::ClickResponse{"AAAAAAAAAAAAAAAAAAAAAA", "default", "xdg-token", ""});
    Message partial = whole;
    // The activation token travels under the key "token". Erasing an absent key does nothing, so
    // this name has to follow the encoder's.
    partial.erase("token");
    EXPECT_FALSE(messages::checkClickResponse(partial));
    for (const Message& terminal : {Message("not a bus name"), Message(7), Message(":1.5")}) {
        Message click = whole;
        click["terminal"] = terminal;
        EXPECT_FALSE(messages::checkClickResponse(click)) << terminal;
    }
}
