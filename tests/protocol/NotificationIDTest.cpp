/*
 * Draws many identifiers from freshNotificationID and checks their form, that none repeats and
 * that their characters cover the whole base64url alphabet.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/NotificationID.hpp"

namespace protocol {

namespace {

TEST(NotificationID, IsACanonicalOpaqueIdentifierOf22Characters)
{
    for (int i = 0; i < 1000; ++i) {
        const nlohmann::json id = freshNotificationID();
        ASSERT_EQ(id.get<std::string>().size(), 22u);
        ASSERT_EQ(CorvalaneProtocol::validOpaqueID(&id), id.get<std::string>());
    }
}

TEST(NotificationID, NeverRepeatsAndUsesTheWholeAlphabet)
{
    std::set<std::string> seen;
    std::set<char> characters;
    // 20000 identifiers of 22 characters give 440000 characters, about 6900 for each of 64
    // symbols, so a missing symbol is not bad luck.
    for (int i = 0; i < 20000; ++i) {
        const std::string id = freshNotificationID();
        ASSERT_TRUE(seen.insert(id).second) << id;
        characters.insert(id.begin(), id.end());
    }
    // 64 symbols of base64url; "-" and "_" show it is the URL alphabet.
    EXPECT_EQ(characters.size(), 64u);
    EXPECT_TRUE(characters.count('-') && characters.count('_'));
}

} // namespace

} // namespace protocol
