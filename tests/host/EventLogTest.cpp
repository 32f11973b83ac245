#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/EventLog.hpp"

namespace host {
namespace {

// The catalog has one entry per event kind, under the MESSAGE_ID the journal
// entries of that kind carry, and none for ids nothing logs.
TEST(EventKinds, TheCatalogExplainsEachKindUnderItsMessageID)
{
    std::ifstream catalog(CORVALANE_CATALOG);
    ASSERT_TRUE(catalog);
    std::map<std::string, int> entries;
    std::string line;
    while (std::getline(catalog, line))
        if (line.starts_with("-- ")) ++entries[line.substr(3)];
    std::set<std::string> ids;
    for (const EventKind& kind : eventKinds()) {
        SCOPED_TRACE(std::string(kind.name));
        EXPECT_EQ(kind.messageID.size(), 32u);
        EXPECT_TRUE(ids.insert(std::string(kind.messageID)).second) << "each kind its own id";
        EXPECT_EQ(entries[std::string(kind.messageID)], 1);
    }
    EXPECT_EQ(entries.size(), ids.size());
}

} // namespace
} // namespace host
