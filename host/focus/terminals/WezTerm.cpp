/*
 * Reads a WezTerm pane from an agent's environment and asks the wezterm command line whether that
 * pane has the focus. The values are checked for shape when read, because shown() later puts the
 * socket into a command and compares the pane with the reply.
 */
#include "WezTerm.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "host/focus/steps/ValueShapes.hpp"
#include "system/BoundedCommand.hpp"

namespace host {

std::shared_ptr<const TerminalTab> readWezTermPane(const EnvironmentLookup& environment)
{
    const std::optional<std::string> pane = environment("WEZTERM_PANE");
    // The pane is required, the socket is not: a missing or misshapen socket only leaves it unset.
    if (!pane || !value_shapes::decimal(*pane)) return nullptr;
    auto tab = std::make_shared<WezTermPane>();
    tab->pane = *pane;
    if (const std::optional<std::string> socket = environment("WEZTERM_UNIX_SOCKET");
        socket && value_shapes::socketPath(*socket))
        tab->socket = *socket;
    return tab;
}

std::optional<bool> wezTermPaneFocused(std::string_view listing, std::string_view pane)
{
    // With exceptions turned off, bad JSON gives a discarded value, which is no array and so ends
    // as nothing instead of false.
    const nlohmann::json clients = nlohmann::json::parse(listing, nullptr, false);
    if (!clients.is_array()) return std::nullopt;
    for (const nlohmann::json& client : clients) {
        const auto focused = client.is_object() ? client.find("focused_pane_id") : client.end();
        // Compared as text, so only the plain form matches: id 7 equals "7", not "07". A client
        // without an unsigned id is passed over.
        if (focused != client.end() && focused->is_number_unsigned() &&
            std::to_string(focused->get<std::uint64_t>()) == pane)
            return true;
    }
    // An empty client list ends here too: no client has the pane focused.
    return false;
}

std::string WezTermPane::describe() const
{
    return "wezterm pane " + pane;
}

std::optional<std::string> WezTermPane::focusKey() const
{
    return std::nullopt;
}

std::optional<TabStep> WezTermPane::select(const sys::Deadline&) const
{
    return std::nullopt;
}

TerminalTab::Shown WezTermPane::shown(const CompositorWindow&, const sys::Deadline& deadline) const
{
    const std::string what = "wezterm pane " + pane + ": ";
    // The value is a checked absolute path, passed as one argument of env(1): no shell.
    std::vector<std::string> command{"env"};
    // env(1) takes assignments before the program's name, so this has to come before "wezterm".
    if (socket) command.push_back("WEZTERM_UNIX_SOCKET=" + *socket);
    for (const char* part : {"wezterm", "cli", "--no-auto-start", "list-clients", "--format", "json"})
        command.emplace_back(part);
    const sys::CommandResult listed = sys::runBounded(command, deadline, 256 * 1024);
    if (!listed.succeeded()) return {std::nullopt, what + listed.reason, listed.cutOff()};
    const std::optional<bool> focused = wezTermPaneFocused(listed.output, pane);
    if (!focused) return {std::nullopt, what + "wezterm's client list could not be read"};
    return {focused, what + (*focused ? "focused in its window" : "another pane or tab is focused")};
}

} // namespace host
