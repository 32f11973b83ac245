#include "HyprlandIpc.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace host {

namespace hyprland_ipc {

namespace {

bool isAddress(std::string_view text)
{
    return text.size() > 2 && text.size() <= 18 && text.starts_with("0x") &&
           std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

} // namespace

std::optional<std::vector<CompositorWindow>> clients(std::string_view reply)
{
    const nlohmann::json listed = nlohmann::json::parse(reply, nullptr, false);
    if (!listed.is_array()) return std::nullopt;
    std::vector<CompositorWindow> windows;
    for (const nlohmann::json& client : listed) {
        if (windows.size() >= compositor_limits::windows) break;
        if (!client.is_object()) continue;
        const auto address = client.find("address");
        const auto pid = client.find("pid");
        if (address == client.end() || !address->is_string() || !isAddress(address->get_ref<const std::string&>()))
            continue;
        // Hidden and unmapped clients cannot take the focus.
        if (const auto mapped = client.find("mapped"); mapped != client.end() && mapped->is_boolean() && !*mapped)
            continue;
        if (const auto hidden = client.find("hidden"); hidden != client.end() && hidden->is_boolean() && *hidden)
            continue;
        CompositorWindow window;
        window.id = address->get<std::string>();
        if (pid != client.end() && pid->is_number_integer() && pid->get<std::int64_t>() > 0 &&
            pid->get<std::int64_t>() <= INT32_MAX)
            window.pid = static_cast<pid_t>(pid->get<std::int64_t>());
        if (const auto title = client.find("title"); title != client.end() && title->is_string())
            window.title = title->get<std::string>().substr(0, compositor_limits::titleBytes);
        windows.push_back(std::move(window));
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
