/*
 * Builds the request lines for niri's socket and reads its reply lines; nothing here touches a
 * connection, so callers send and receive themselves. Reply readers pass their line through
 * okValue() first, which parts the value under "Ok" from a reason in plain text, and then look for
 * the shape their own request calls for. Window objects from both the list and the focus reply go
 * through niriWindow(), so both name a window by the same decimal id. Input that does not parse or
 * has the wrong shape ends as a reason, an empty result or false, not as a parse exception.
 */
#include "NiriIpc.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace host {

namespace niri_ipc {

namespace {

// Caps how much of the compositor's text ends up in a failure reason, however long the reply was.
constexpr std::size_t quotedBytes = 200;

// The value under "Ok", or why there is none.
std::variant<nlohmann::json, std::string> okValue(std::string_view reply)
{
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // fails the next test.
    nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    if (!parsed.is_object()) return "not a reply: " + std::string(reply.substr(0, quotedBytes));
    // A JSON string under "Ok" is still returned as a json value. That keeps {"Ok":"Handled"}
    // apart from a failure, which is the std::string alternative.
    if (const auto ok = parsed.find("Ok"); ok != parsed.end()) return std::move(*ok);
    if (const auto error = parsed.find("Err"); error != parsed.end() && error->is_string())
        return error->get<std::string>().substr(0, quotedBytes);
    return "not a reply: " + std::string(reply.substr(0, quotedBytes));
}

} // namespace

// The quotes belong to the request, which is a bare JSON string, and the newline ends it.
std::string windowsRequest()
{
    return "\"Windows\"\n";
}

// The id is pasted in without quotes: id "12" gives {"Action":{"FocusWindow":{"id":12}}}. An id
// that is not a number would spoil the JSON.
std::string focusRequest(const CompositorWindow& window)
{
    // Ids are numbers; windows() only gives decimal ones.
    return "{\"Action\":{\"FocusWindow\":{\"id\":" + window.id + "}}}\n";
}

namespace {

// Only the id is required; a window without a usable pid or title is kept with those fields at
// their defaults.
std::optional<CompositorWindow> niriWindow(const nlohmann::json& window)
{
    if (!window.is_object()) return std::nullopt;
    const auto id = window.find("id");
    // The parser stores non-negative whole numbers as unsigned, so ids such as -1, 1.5 or "7" are
    // refused here.
    if (id == window.end() || !id->is_number_unsigned()) return std::nullopt;
    CompositorWindow entry;
    entry.id = std::to_string(id->get<std::uint64_t>());
    // The range is checked before the cast to pid_t. A huge value cannot slip through the signed
    // read either: 18446744073709551615 is read as -1 and fails the test for being above zero.
    if (const auto pid = window.find("pid"); pid != window.end() && pid->is_number_integer() &&
                                              pid->get<std::int64_t>() > 0 && pid->get<std::int64_t>() <= INT32_MAX)
        entry.pid = static_cast<pid_t>(pid->get<std::int64_t>());
    if (const auto title = window.find("title"); title != window.end() && title->is_string())
        entry.title = title->get<std::string>().substr(0, compositor_limits::titleBytes);
    return entry;
}

} // namespace

std::string focusedWindowRequest()
{
    return "\"FocusedWindow\"\n";
}

std::string eventStreamRequest()
{
    return "\"EventStream\"\n";
}

// Three outcomes: a window, an empty optional for {"Ok":{"FocusedWindow":null}}, and a reason. An
// unreadable window is a reason, so it is not mistaken for no focus.
std::variant<std::optional<CompositorWindow>, std::string> focusedWindow(std::string_view reply)
{
    auto ok = okValue(reply);
    if (const std::string* why = std::get_if<std::string>(&ok)) return *why;
    const nlohmann::json& value = std::get<nlohmann::json>(ok);
    const auto focused = value.is_object() ? value.find("FocusedWindow") : value.end();
    if (focused == value.end()) return std::string("the reply holds no focused window");
    if (focused->is_null()) return std::optional<CompositorWindow>();
    std::optional<CompositorWindow> window = niriWindow(*focused);
    if (!window) return std::string("the focused window could not be read");
    return window;
}

bool focusOrTitleEvent(std::string_view line)
{
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    return event.is_object() &&
           (event.contains("WindowFocusChanged") || event.contains("WindowOpenedOrChanged") ||
            event.contains("WindowsChanged"));
}

std::variant<std::vector<CompositorWindow>, std::string> windows(std::string_view reply)
{
    auto ok = okValue(reply);
    if (const std::string* why = std::get_if<std::string>(&ok)) return *why;
    const nlohmann::json& value = std::get<nlohmann::json>(ok);
    const auto listed = value.is_object() ? value.find("Windows") : value.end();
    if (listed == value.end() || !listed->is_array()) return std::string("the reply holds no window list");
    std::vector<CompositorWindow> found;
    for (const nlohmann::json& window : *listed) {
        // Counts the windows kept, not the entries seen: unreadable entries are skipped and do not
        // use up the limit.
        if (found.size() >= compositor_limits::windows) break;
        std::optional<CompositorWindow> entry = niriWindow(window);
        if (!entry) continue;
        found.push_back(std::move(*entry));
    }
    return found;
}

std::optional<std::string> actionFailure(std::string_view reply)
{
    auto ok = okValue(reply);
    if (const std::string* why = std::get_if<std::string>(&ok)) return *why;
    const nlohmann::json& value = std::get<nlohmann::json>(ok);
    if (value.is_string() && value.get<std::string>() == "Handled") return std::nullopt;
    // Quoted as it came: writing the value out again would follow its
    // nesting, which is the compositor's to choose.
    return "unexpected reply: " + std::string(reply.substr(0, quotedBytes));
}

} // namespace niri_ipc

} // namespace host
