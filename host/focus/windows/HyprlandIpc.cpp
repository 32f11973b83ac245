/*
 * Builds Hyprland's request texts and reads its replies and event lines, without touching a socket
 * itself. Windows from both JSON replies go through clientWindow, which drops those that are
 * unmapped or hidden or whose id does not have the form of an address. focusRequest tests that
 * form again because the id becomes part of a command.
 */
#include "HyprlandIpc.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace host {

namespace hyprland_ipc {

namespace {

// Takes "0x" and 1 to 16 hex digits, the most a 64-bit address needs. The lambda's unsigned char
// keeps isxdigit defined for bytes above 127.
bool isAddress(std::string_view text)
{
    return text.size() > 2 && text.size() <= 18 && text.starts_with("0x") &&
           std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

namespace {

// An entry without "mapped" or "hidden" passes, and one without a usable pid or title is kept with
// that field at its default.
std::optional<CompositorWindow> clientWindow(const nlohmann::json& client)
{
    if (!client.is_object()) return std::nullopt;
    const auto address = client.find("address");
    const auto pid = client.find("pid");
    if (address == client.end() || !address->is_string() || !isAddress(address->get_ref<const std::string&>()))
        return std::nullopt;
    // Hidden and unmapped clients cannot take the focus.
    if (const auto mapped = client.find("mapped"); mapped != client.end() && mapped->is_boolean() && !*mapped)
        return std::nullopt;
    if (const auto hidden = client.find("hidden"); hidden != client.end() && hidden->is_boolean() && *hidden)
        return std::nullopt;
    CompositorWindow window;
    window.id = address->get<std::string>();
    if (pid != client.end() && pid->is_number_integer() && pid->get<std::int64_t>() > 0 &&
        pid->get<std::int64_t>() <= INT32_MAX)
        window.pid = static_cast<pid_t>(pid->get<std::int64_t>());
    if (const auto title = client.find("title"); title != client.end() && title->is_string())
        window.title = title->get<std::string>().substr(0, compositor_limits::titleBytes);
    return window;
}

} // namespace

std::optional<std::optional<CompositorWindow>> activeWindowIn(std::string_view reply)
{
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // fails the type test below.
    const nlohmann::json active = nlohmann::json::parse(reply, nullptr, false);
    if (!active.is_object()) return std::nullopt;
    // The outer optional is set even when no window comes back: "{}" has no address, so it reads
    // as no focused window and not as an unreadable reply.
    return clientWindow(active);
}

bool focusOrTitleEvent(std::string_view line)
{
    // Splits at the first ">>", so another one inside a title does no harm:
    // "windowtitlev2>>55d4,a>>b" gives "windowtitlev2".
    const std::size_t separator = line.find(">>");
    if (separator == std::string_view::npos) return false;
    const std::string_view event = line.substr(0, separator);
    return event == "activewindow" || event == "activewindowv2" || event == "windowtitle" || event == "windowtitlev2";
}

std::optional<std::vector<CompositorWindow>> clients(std::string_view reply)
{
    const nlohmann::json listed = nlohmann::json::parse(reply, nullptr, false);
    if (!listed.is_array()) return std::nullopt;
    std::vector<CompositorWindow> windows;
    for (const nlohmann::json& client : listed) {
        // Counts the windows kept, so skipped entries do not use up the limit.
        if (windows.size() >= compositor_limits::windows) break;
        std::optional<CompositorWindow> window = clientWindow(client);
        if (!window) continue;
        windows.push_back(std::move(*window));
    }
    return windows;
}

std::optional<std::string> focusRequest(const CompositorWindow& window)
{
    if (!isAddress(window.id)) return std::nullopt;
    return "dispatch focuswindow address:" + window.id;
}

std::string focusProcessRequest(pid_t pid)
{
    return "dispatch focuswindow pid:" + std::to_string(pid);
}

std::optional<std::string> dispatchFailure(std::string_view reply)
{
    // Replies may end with a line break.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.remove_suffix(1);
    if (reply == "ok") return std::nullopt;
    if (reply.empty()) return "an empty reply";
    return std::string(reply.substr(0, 200));
}

} // namespace hyprland_ipc

} // namespace host
