/*
 * Checks the keeper messages that carry a withdraw request, the withdrawn and held counts, the
 * held query and a refused show answer. Values are encoded and checked back, hand-written JSON of
 * other shapes must be refused, and refusal reasons of great length must still fit in one frame.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "KeeperMessages.hpp"

// The show request, its answer and the click response are tested through the
// platform's keeper channel (tests/platform); here, the host's withdraw and
// the held count.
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

    // Zero is included because a count of 0 must come back as a present value, distinct from the
    // empty optional that stands for a refused message.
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
    // The literal text pins the wire form, which the encoder and checker could otherwise change
    // together unnoticed.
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
    // The word is matched exactly, including its case, and no second key is tolerated.
    for (const char* text : {R"({"query":"Held"})", R"({"query":"held","x":1})", R"({"query":1})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(keeper::isHeldQuery(Message::parse(text)));
    }
}

} // namespace

TEST(KeeperMessages, ARefusalOfAnyLengthFitsOneFrame)
{
    // A short reason must come back unchanged, so shortening applies only to long ones.
    const std::string shortReason = "org.freedesktop.Notifications.Error.Refused: refused";
    const auto kept = keeper::checkShowAnswer(keeper::encode(keeper::ShowAnswer{keeper::Refused{shortReason}}));
    EXPECT_EQ(std::get<keeper::Refused>(kept).reason, shortReason);

    // A server's error text of 40 KB, and one of escapes that grow when encoded.
    for (const std::string& reason : {std::string(40000, 'x'), std::string(20000, '"')}) {
        // Each quotation mark takes two bytes once escaped, so 20000 of them need 40000 bytes in
        // the frame. A limit on the raw length alone has to leave room for that growth.
        const Message answer = keeper::encode(keeper::ShowAnswer{keeper::Refused{reason}});
        // The frame limit counts the body, so the four prefix bytes are added to it.
        EXPECT_LE(CorvalaneProtocol::frame(answer).size(), 4u + CorvalaneProtocol::maximumFrameBytes);
        // The reason is copied into a string here because the answer it is taken from is a
        // temporary.
        const std::string relayed = std::get<keeper::Refused>(keeper::checkShowAnswer(answer)).reason;
        EXPECT_LE(relayed.size(), keeper::maximumReasonBytes);
        // The start of the text has to survive shortening, so that the reason can still be
        // recognised.
        EXPECT_EQ(relayed.substr(0, 10), reason.substr(0, 10));
    }
}
