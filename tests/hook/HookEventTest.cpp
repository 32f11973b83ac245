/*
 * Checks how hook::notificationFrom turns an agent's event, JSON or plain text, into the title and
 * summary of a notification, and how hook::kindInWords makes a readable title of an event kind.
 * Typical shapes come from sample files; blank, ill-formed, oversized and deeply nested input is
 * built in the tests. Title and summary are found separately, so one can fall back to its default
 * while the other comes from the event.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook/HookEvent.hpp"
#include "protocol/CorvalaneProtocol.hpp"

namespace {

std::string event(const std::string& name)
{
    std::ifstream file(std::string(CORVALANE_HOOK_EVENTS) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that cannot be opened also reads as empty, so a missing sample is reported by its
    // name and not just as a wrong title.
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// Events of the shapes agents' hook systems send (tests/hook/events).
TEST(HookEvent, PicksTheTitleAndSummaryOfEachShape)
{
    struct Case {
        const char* file;
        std::string title;
        std::string summary;
    };
    const std::vector<Case> cases{
        {"title-message.json", "Build finished", "All 212 tests passed"},
        {"hook-event-message.json", "Notification", "The agent needs your permission to run make install"},
        {"hook-event-stop.json", "Stop", "Waiting for you"},
        {"turn-complete.json", "Agent turn complete",
         "Fixed the race in the cache test:\nthe entry is now inserted before the lock is released.\nAll tests pass."},
        {"nested-notification.json", "Review ready", "3 files changed, 41 insertions"},
        {"camel-case-payload.json", "Task completed", "Refactored the session store"},
        {"rpc-params.json", "Agent", "Deploy to staging is done"},
        {"status-only.json", "Idle prompt", "Waiting for you"},
        {"plain-text.txt", "Agent", "Build finished: 3 warnings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const hook::Notification shown = hook::notificationFrom(event(c.file));
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.summary, c.summary);
    }
}

TEST(HookEvent, WhatIsNoUsableEventGivesTheDefaults)
{
    // Fields of the wrong type or with only white space count as absent. Valid JSON that is
    // neither an object nor a string, such as 42 or null, is not shown as plain text either.
    for (const std::string text : {"", "  \n", "[1, 2]", "42", "null", "{}", "{\"title\": 7, \"message\": [\"x\"]}",
                                   "{\"title\": \"  \", \"message\": \"\\n\"}"}) {
        SCOPED_TRACE(text);
        const hook::Notification shown = hook::notificationFrom(text);
        EXPECT_EQ(shown.title, hook::defaultTitle);
        EXPECT_EQ(shown.summary, hook::defaultSummary);
    }
    // A blank field gives way to the next one; a JSON string is the summary.
    EXPECT_EQ(hook::notificationFrom(R"({"title": "", "subject": "Deploy"})").title, "Deploy");
    EXPECT_EQ(hook::notificationFrom(R"("just this")").summary, "just this");
}

TEST(HookEvent, ShallowerFieldsWinAndTheTextsAreMadeDisplayable)
{
    // The nested message comes first in the text, so depth decides and not order. Between "bell"
    // and "flipped" stand a bell, a space and a right-to-left override; two spaces are left, so
    // neither control survives.
    const auto shown = hook::notificationFrom(
        R"({"data": {"message": "deep"}, "message": "top", "title": "bell\u0007 \u202eflipped"})");
    EXPECT_EQ(shown.title, "bell  flipped");
    EXPECT_EQ(shown.summary, "top");
    // Bytes that are no UTF-8, in plain text and in JSON.
    EXPECT_EQ(hook::notificationFrom("caf\xe9").summary, "caf\ufffd");
    // One bad byte must not make the whole event unreadable: the message is still found, with the
    // byte replaced.
    EXPECT_EQ(hook::notificationFrom("{\"message\": \"caf\xe9\"}").summary, "caf\ufffd");
}

TEST(HookEvent, LongTextIsCutToWhatOneRequestCarries)
{
    const std::string message(100000, 'm');
    const auto shown = hook::notificationFrom(R"({"title": ")" + std::string(300, 't') + R"(", "message": ")" + message + "\"}");
    // 119 letters and the ellipsis make 120. The limit counts characters, not bytes, as the
    // ellipsis alone takes three bytes in UTF-8.
    EXPECT_EQ(shown.title, std::string(119, 't') + "\u2026");
    EXPECT_EQ(shown.summary,
              std::string(CorvalaneProtocol::maximumVisibleSummaryCharacters - 1, 'm') + "\u2026");
    // Beyond the event limit the rest is not read: what is left is no JSON.
    const auto cut = hook::notificationFrom(R"({"message": ")" + std::string(hook::maximumEventBytes, 'x') + "\"}");
    EXPECT_EQ(cut.title, hook::defaultTitle);
}

TEST(HookEvent, DeepNestingIsSkippedWithoutBuildingIt)
{
    // The message stands before 100000 nested objects with a title at the bottom. The message must
    // be found and that title ignored, without a recursion that could exhaust the stack.
    std::string deep = "{\"message\": \"found\", \"a\": ";
    for (int i = 0; i < 100000; ++i) deep += "{\"a\": ";
    deep += "{\"title\": \"too deep\"}";
    for (int i = 0; i < 100000; ++i) deep += "}";
    deep += "}";
    const auto shown = hook::notificationFrom(deep);
    EXPECT_EQ(shown.summary, "found");
    EXPECT_EQ(shown.title, hook::defaultTitle);
    // Arrays alone, with no object anywhere, must be survived in the same way.
    EXPECT_EQ(hook::notificationFrom(std::string(300000, '[') + std::string(300000, ']')).title, hook::defaultTitle);
}

TEST(HookEvent, GivenTextsWinOverTheEvent)
{
    // With both texts given the event has no say; otherwise "not read" would be the summary, as
    // plain text is.
    const auto both = hook::notificationFrom("not read", "Fixed title", "Fixed summary");
    EXPECT_EQ(both.title, "Fixed title");
    EXPECT_EQ(both.summary, "Fixed summary");
    // Only the title is given here, so the summary still comes from the event.
    const auto title = hook::notificationFrom(R"({"title": "x", "message": "from the event"})", "reviewer");
    EXPECT_EQ(title.title, "reviewer");
    EXPECT_EQ(title.summary, "from the event");
}

TEST(HookEvent, KindsAsWords)
{
    struct Case {
        const char* kind;
        // Empty when the kind cannot serve as a title.
        std::optional<std::string> words;
    };
    // Words break at hyphens, underscores, slashes and before a capital that starts a new word.
    // The first word gets a capital and later ones lose theirs, so "TaskCompleted" gives "Task
    // completed", while "PR2" keeps its capitals. Refused are kinds without a word, with a line
    // break or a non-ASCII letter, and the last one, 72 characters long.
    for (const Case& c : std::vector<Case>{
             {"agent-turn-complete", "Agent turn complete"},
             {"TaskCompleted", "Task completed"},
             {"task_completed", "Task completed"},
             {"sessionEnd", "Session end"},
             {"Notification", "Notification"},
             {"notifications/message", "Notifications message"},
             {"PR2Ready", "PR2 ready"},
             {"--", std::nullopt},
             {"", std::nullopt},
             {"has\nnewline", std::nullopt},
             {"été", std::nullopt},
             {"a-very-long-kind-name-that-is-no-longer-a-name-but-a-sentence-of-its-own", std::nullopt},
         }) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(hook::kindInWords(c.kind), c.words);
    }
}

} // namespace
