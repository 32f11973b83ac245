/*
 * Encodes the host's two broker commands, authorize and present, and feeds the JSON to
 * checkBrokerCommand to see that the same command comes out. The JSON is also checked directly by
 * key, so a renaming made in both encoder and checker is still noticed.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "protocol/BrokerMessages.hpp"

// The broker's refusals are tested on the broker itself (tests/broker); here,
// that what the host encodes is what the broker takes back.
namespace {

TEST(BrokerMessages, AuthorizeIsExactlyVersionAndOperation)
{
    const Message encoded = protocol::encode(protocol::AuthorizeCommand{});
    // Compares the whole object, so an added key fails the test as well as a missing one.
    EXPECT_EQ(encoded, (Message{{"version", 1}, {"operation", "authorize"}}));
    const auto checked = protocol::checkBrokerCommand(encoded);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(std::holds_alternative<protocol::AuthorizeCommand>(*checked));
}

TEST(BrokerMessages, PresentChecksBackToItself)
{
    // The longest summary is 99 + 1 + 400 = 500 characters, with a line break inside. The accented
    // title mixes a combining accent with a precomposed letter, and both must come back unchanged,
    // without normalisation.
    const struct {
        const char* name;
        protocol::PresentCommand command;
    } cases[] = {
        {"plain", {"AAAAAAAAAAAAAAAAAAAAAA", "AbCdEfGhIjKlMnOpQrStUw", "Build finished", "All 12 passed", "Agent AbCdEfGh"}},
        {"longest", {std::string(128, 'A'), std::string(128, 'B'), std::string(120, 't'),
                     std::string(99, 'l') + "\n" + std::string(400, 's'), std::string(240, 'a')}},
        {"accents and lines", {"AAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA", "e\u0301t\u00e9", "one\ntwo\tthree",
                               "agent in ~/src/\u00e9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Message encoded = protocol::encode(c.command);
        // Version, operation and the five fields of the command; a further key would have to be
        // reflected here.
        EXPECT_EQ(encoded.size(), 7u);
        EXPECT_EQ(encoded.at("operation"), "present");
        EXPECT_EQ(encoded.at("version"), 1);
        const auto checked = protocol::checkBrokerCommand(encoded);
        ASSERT_TRUE(checked);
        const auto* present = std::get_if<protocol::PresentCommand>(&*checked);
        // Stops here on the wrong alternative, since the checks below dereference the pointer.
        ASSERT_NE(present, nullptr);
        EXPECT_EQ(present->notificationID, c.command.notificationID);
        EXPECT_EQ(present->nativeGroup, c.command.nativeGroup);
        EXPECT_EQ(present->title, c.command.title);
        EXPECT_EQ(present->visibleSummary, c.command.visibleSummary);
        EXPECT_EQ(present->attribution, c.command.attribution);
        EXPECT_EQ(encoded.at("notification_id"), c.command.notificationID);
        EXPECT_EQ(encoded.at("native_group"), c.command.nativeGroup);
        EXPECT_EQ(encoded.at("visible_summary"), c.command.visibleSummary);
    }
}

} // namespace
