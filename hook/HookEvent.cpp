#include "HookEvent.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/DisplayText.hpp"
#include "protocol/Utf8.hpp"

namespace hook {

namespace {

using Json = nlohmann::json;

// Field names as agents' hook systems spell them, in the order they are preferred.
constexpr std::array titleKeys{std::string_view("title"), std::string_view("subject"), std::string_view("heading"),
                               std::string_view("header")};
constexpr std::array summaryKeys{
    std::string_view("message"),      std::string_view("body"),
    std::string_view("text"),         std::string_view("summary"),
    std::string_view("description"),  std::string_view("content"),
    std::string_view("last-assistant-message"), std::string_view("last_assistant_message"),
    std::string_view("lastAssistantMessage"),   std::string_view("detail"),
    std::string_view("details"),      std::string_view("msg"),
    std::string_view("reason"),       std::string_view("result"),
};
constexpr std::array kindKeys{std::string_view("hook_event_name"), std::string_view("hookEventName"),
                              std::string_view("event_name"),      std::string_view("eventName"),
                              std::string_view("event"),           std::string_view("type"),
                              std::string_view("event_type"),      std::string_view("eventType"),
                              std::string_view("kind")};

// The texts' budgets as escaped in JSON, so that the request corvalane-notify
// sends (these two and a runtime identifier of at most 128 characters) always
// fits one frame.
constexpr std::size_t titleBytes = 3072;
constexpr std::size_t summaryBytes = 12288;

// The objects of the event, shallowest first, at most maximumObjects.
std::vector<const Json*> objectsOf(const Json& event)
{
    std::vector<const Json*> found;
    std::deque<const Json*> waiting{&event};
    while (!waiting.empty() && found.size() < maximumObjects) {
        const Json* next = waiting.front();
        waiting.pop_front();
        if (!next->is_object()) continue;
        found.push_back(next);
        for (const auto& [key, value] : next->items())
            if (value.is_object()) waiting.push_back(&value);
    }
    return found;
}

// The first non-blank string under one of `keys`, shallowest object first.
template <std::size_t N>
std::optional<std::string> firstText(const std::vector<const Json*>& objects, const std::array<std::string_view, N>& keys)
{
    for (const Json* object : objects)
        for (const std::string_view key : keys) {
            const auto found = object->find(key);
            if (found == object->end() || !found->is_string()) continue;
            const std::string& text = found->get_ref<const std::string&>();
            if (text.find_first_not_of(" \t\r\n") != std::string::npos) return text;
        }
    return std::nullopt;
}

// Parsed with nesting cut at maximumDepth: deeper values are dropped as they
// are read, so nothing deeper is ever built. Nothing for text that is no JSON.
std::optional<Json> parsed(const std::string& text)
{
    const Json::parser_callback_t shallow = [](int depth, Json::parse_event_t event, Json&) {
        return !((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                 depth > maximumDepth);
    };
    Json value = Json::parse(text, shallow, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Notification shown(std::string_view title, std::string_view summary)
{
    return {protocol::displayableText(title, static_cast<std::size_t>(CorvalaneProtocol::maximumTitleCharacters), titleBytes,
                            false, defaultTitle),
            protocol::displayableText(summary, static_cast<std::size_t>(CorvalaneProtocol::maximumVisibleSummaryCharacters),
                            summaryBytes, true, defaultSummary)};
}

bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool isLower(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

std::optional<std::string> kindInWords(std::string_view kind)
{
    constexpr std::size_t longestKind = 64;
    if (kind.empty() || kind.size() > longestKind) return std::nullopt;
    // Words end at separators and where lower case meets upper case ("TaskCompleted").
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < kind.size(); ++i) {
        const char c = kind[i];
        if (c == '-' || c == '_' || c == '.' || c == ' ' || c == ':' || c == '/') {
            if (!words.back().empty()) words.emplace_back();
            continue;
        }
        if (!isUpper(c) && !isLower(c)) return std::nullopt;
        if (isUpper(c) && i > 0 && isLower(kind[i - 1]) && !words.back().empty()) words.emplace_back();
        words.back() += c;
    }
    std::string text;
    for (std::string& word : words) {
        if (word.empty()) continue;
        // An acronym stays as it is ("PR2"); other words are written in lower case.
        const bool acronym = word.size() > 1 && std::none_of(word.begin(), word.end(), [](char c) {
            return c >= 'a' && c <= 'z';
        });
        if (!acronym)
            for (char& c : word)
                if (isUpper(c)) c = static_cast<char>(c - 'A' + 'a');
        text += (text.empty() ? "" : " ") + word;
    }
    if (text.empty()) return std::nullopt;
    if (text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

namespace {

// The title and summary the event asks for, as it spells them.
std::pair<std::string, std::string> picked(std::string_view event)
{
    if (event.size() > maximumEventBytes) event = event.substr(0, maximumEventBytes);
    // The event's bytes may be anything; JSON text is UTF-8.
    const std::string text = protocol::unicode::repairedUtf8(event);
    const std::string title(defaultTitle);
    const std::string summary(defaultSummary);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {title, summary};
    const std::optional<Json> value = parsed(text);
    if (!value) return {title, text};
    if (value->is_string()) return {title, value->get<std::string>()};
    if (!value->is_object()) return {title, summary};

    const std::vector<const Json*> objects = objectsOf(*value);
    const std::optional<std::string> named = firstText(objects, titleKeys);
    const std::optional<std::string> told = firstText(objects, summaryKeys);
    const std::optional<std::string> kindText = firstText(objects, kindKeys);
    const std::optional<std::string> kind = kindText ? kindInWords(*kindText) : std::nullopt;
    if (named) return {*named, told ? *told : kind ? *kind : summary};
    if (kind) return {*kind, told.value_or(summary)};
    return {title, told.value_or(summary)};
}

} // namespace

Notification notificationFrom(std::string_view event, std::optional<std::string_view> title,
                              std::optional<std::string_view> summary)
{
    auto [eventTitle, eventSummary] = title && summary ? std::pair<std::string, std::string>() : picked(event);
    return shown(title ? protocol::unicode::repairedUtf8(*title) : eventTitle,
                 summary ? protocol::unicode::repairedUtf8(*summary) : eventSummary);
}

} // namespace hook
