#pragma once

#include <optional>
#include <string>
#include <string_view>

// What an agent's hook event asks to be told: a title and a summary picked
// from the event's common fields, wherever in it they are.
namespace hook {

struct Notification {
    std::string title;
    std::string summary;
};

// Limits on what is looked at: the event's bytes, how deep its objects nest
// (deeper ones are skipped while parsing), and how many objects are searched.
inline constexpr std::size_t maximumEventBytes = 1024 * 1024;
inline constexpr int maximumDepth = 8;
inline constexpr std::size_t maximumObjects = 512;

inline constexpr std::string_view defaultTitle = "Agent";
inline constexpr std::string_view defaultSummary = "Waiting for you";

// From the event's text: a JSON object (its fields, shallowest first: a
// title, a message, the event's kind as words), a JSON string or any other
// text (the summary). Nothing, or nothing usable, gives the defaults; `title`
// and `summary`, when given, are taken instead of what the event says. The
// result is displayable and fits one request whatever the event held.
Notification notificationFrom(std::string_view event, std::optional<std::string_view> title = std::nullopt,
                              std::optional<std::string_view> summary = std::nullopt);

// The event kind as words: "agent-turn-complete", "TaskCompleted" and
// "task_completed" read "Agent turn complete", "Task completed". Nothing for
// what is no short name.
std::optional<std::string> kindInWords(std::string_view kind);

} // namespace hook
