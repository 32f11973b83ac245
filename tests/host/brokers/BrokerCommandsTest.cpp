#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "host/HostLimits.hpp"
#include "host/agent/NotificationTexts.hpp"
#include "host/brokers/BrokerCommands.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/NotificationID.hpp"

namespace host {

namespace {

const std::string runtime = "AbCdEfGhIjKlMnOpQrStUw";

// What the broker checks before presenting.
void expectPresentable(const Message& command)
{
    const auto checked = protocol::checkBrokerCommand(command);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(std::holds_alternative<protocol::PresentCommand>(*checked));
}

TEST(BrokerCommands, PresentCarriesTheIdsAndDisplayableText)
{
    const std::string id = protocol::freshNotificationID();
    const Message command = protocol::encode(presentCommand(
        id, protocol::NotifyRequest{runtime, "Tests\tpassed", " all 12 \r\n"}, notification_texts::attribution(runtime)));
    expectPresentable(command);
    EXPECT_EQ(command.at("notification_id"), id);
    EXPECT_EQ(command.at("native_group"), runtime);
    EXPECT_EQ(command.at("title"), "Tests passed");
    EXPECT_EQ(command.at("visible_summary"), "all 12");
    EXPECT_EQ(command.at("attribution"), "Agent AbCdEfGh");
}

std::size_t escapedSize(const std::string& text)
{
    return nlohmann::json(text).dump().size() - 2;
}

Message notifyMessage(const protocol::NotifyRequest& request)
{
    return Message{{"version", 1},
                   {"operation", "notify"},
                   {"runtime_id", request.runtimeID},
                   {"title", request.title},
                   {"summary", request.summary}};
}

// The longest runtime identifier (128 characters) and notify requests that
// just fit one frame, filled with what grows most when escaped or displayed.
TEST(BrokerCommands, EveryNotifyThatFitsAFrameGivesAPresentThatFitsOne)
{
    // Long clusters (a letter or an escaped quote with many accents) keep a
    // text under the character limits while it fills the frame.
    std::string manyAccents;
    for (int i = 0; i < 19; ++i) manyAccents += "\u0301";
    const std::vector<std::string> fillers = {"\"", "\\", "\n", "\t", "\u2026", "\U0001F600", "e\u0301", "\x01",
                                              "\u00ad", "a", "\u0301", "e" + manyAccents, "\"" + manyAccents};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, fillers.size() - 1);
    for (int round = 0; round < 200; ++round) {
        protocol::NotifyRequest request{std::string(128, 'A'), "", ""};
        std::string& grown = round % 3 == 0 ? request.title : request.summary;
        // Every other round repeats one filler; the rest mix them.
        const std::size_t only = pick(random);
        const bool mixed = round % 2 == 0;
        // Escaping is per character, so sizes add up.
        std::size_t size = notifyMessage(request).dump().size();
        for (;;) {
            const std::string& filler = fillers[mixed ? pick(random) : only];
            if (size + escapedSize(filler) > static_cast<std::size_t>(CorvalaneProtocol::maximumFrameBytes)) break;
            grown += filler;
            size += escapedSize(filler);
        }
        ASSERT_EQ(notifyMessage(request).dump().size(), size);
        const Message command = protocol::encode(
            presentCommand(protocol::freshNotificationID(), request, notification_texts::attribution(request.runtimeID)));
        EXPECT_NO_THROW(CorvalaneProtocol::frame(command));
        expectPresentable(command);
    }
}

} // namespace

} // namespace host
