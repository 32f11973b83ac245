// The host's log: the catalog of its event kinds, and its lines as a
// terminal receives them: whatever a peer or an agent said arrives as text,
// never as the terminal's controls.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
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

// What the event's line is, written to a file.
std::string written(EventLog::Format format, const LogEvent& event)
{
    std::FILE* file = std::tmpfile();
    EventLog log(file, format, true);
    log.write(event);
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
}

// Where the terminal would read a control: C0 (but the line's end), DEL, C1
// (UTF-8 C2 80...C2 9F) or a bidi control (E2 80 AA...AE, E2 81 A6...A9).
std::optional<std::size_t> controlIn(const std::string& line)
{
    for (std::size_t at = 0; at < line.size(); ++at) {
        const auto byte = static_cast<unsigned char>(line[at]);
        const auto next = at + 1 < line.size() ? static_cast<unsigned char>(line[at + 1]) : 0;
        const auto third = at + 2 < line.size() ? static_cast<unsigned char>(line[at + 2]) : 0;
        if ((byte < 0x20 && !(byte == '\n' && at + 1 == line.size())) || byte == 0x7f) return at;
        if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) return at;
        if (byte == 0xe2 && next == 0x80 && third >= 0xaa && third <= 0xae) return at;
        if (byte == 0xe2 && next == 0x81 && third >= 0xa6 && third <= 0xa9) return at;
    }
    return std::nullopt;
}

TEST(EventLog, WhatOthersSaidReachesTheTerminalAsText)
{
    // A window title retitling the terminal and clearing its screen, a CSI in
    // its 8-bit form, a text turned round, ill-formed bytes, a second line.
    const std::string hostile = "x\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m\xe2\x80\xae" "txet\xff\nfocus done";
    LogEvent event("focus", "done", "x11: activated the window titled " + hostile);
    event.title = hostile;
    event.summary = hostile;
    for (const auto format : {EventLog::Format::text, EventLog::Format::json}) {
        const std::string line = written(format, event);
        EXPECT_EQ(controlIn(line), std::nullopt) << line;
        EXPECT_NE(line.find("x ]0;owned  [2J 31mtxet\xef\xbf\xbd focus done"), std::string::npos) << line;
    }
    // However long it is, a detail is one bounded line.
    const std::string line = written(EventLog::Format::text, LogEvent("focus", "done", std::string(1 << 20, 'y')));
    EXPECT_LT(line.size(), 20000u);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

} // namespace
} // namespace host
