#include "Tmux.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "system/BoundedCommand.hpp"

namespace host {

namespace {

// Values were checked by TerminalContext; "--" is not needed because the
// socket is absolute and the pane starts with '%'.
std::vector<std::string> tmux(const TerminalContext::TmuxPane& pane, std::vector<std::string> command)
{
    std::vector<std::string> arguments{"tmux", "-S", pane.socket};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

// One "pid pane value" line of `list-clients -F`.
struct ClientLine {
    pid_t pid;
    std::string_view pane;
    std::string_view value;
};

// Calls `take` with each line of `listing` that has the three fields and a
// process's pid; other lines are passed over.
template <typename Take> void eachClientLine(std::string_view listing, Take take)
{
    while (!listing.empty()) {
        const std::size_t end = std::min(listing.find('\n'), listing.size());
        const std::string_view line = listing.substr(0, end);
        listing.remove_prefix(std::min(end + 1, listing.size()));
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first == std::string_view::npos ? 0 : first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        pid_t pid = 0;
        const std::string_view pidText = line.substr(0, first);
        const auto [at, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
        if (error != std::errc() || at != pidText.data() + pidText.size() || pid <= 1) continue;
        take(ClientLine{pid, line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
}

} // namespace

FocusStep focusTmuxPane(const TerminalContext::TmuxPane& pane, const sys::Deadline& deadline)
{
    const std::string what = "tmux pane " + pane.pane + ": ";
    // Without an attached client there is nothing to switch; the pane is still
    // made current in its session for the next attach.
    const sys::CommandResult switched = sys::runBounded(tmux(pane, {"switch-client", "-t", pane.pane}), deadline);
    if (switched.cutOff()) return {false, what + switched.reason, true};
    for (const char* command : {"select-window", "select-pane"}) {
        const sys::CommandResult selected = sys::runBounded(tmux(pane, {command, "-t", pane.pane}), deadline);
        if (!selected.succeeded()) return {false, what + selected.reason, selected.cutOff()};
    }
    if (!switched.succeeded())
        return {true, what + "selected its window and pane; no client switched (" + switched.reason + ")"};
    return {true, what + "switched the client, selected its window and pane"};
}

std::vector<TmuxClient> tmuxClientsIn(std::string_view listing, std::string_view pane)
{
    std::vector<TmuxClient> clients;
    eachClientLine(listing, [&](const ClientLine& line) {
        // Control-mode clients show nothing to a user.
        if (line.value == "0") clients.push_back({line.pid, line.pane == pane});
    });
    return clients;
}

TmuxClients tmuxClientsOf(const TerminalContext::TmuxPane& pane, const sys::Deadline& deadline)
{
    const sys::CommandResult clients = sys::runBounded(
        tmux(pane, {"list-clients", "-F", "#{client_pid} #{pane_id} #{client_control_mode}"}), deadline, 64 * 1024);
    if (!clients.succeeded()) return {{}, "tmux: " + clients.reason, clients.cutOff()};
    return {tmuxClientsIn(clients.output, pane.pane), std::nullopt, false};
}

std::optional<pid_t> tmuxClientShowing(const TerminalContext::TmuxPane& pane, const sys::Deadline& deadline)
{
    const sys::CommandResult clients =
        sys::runBounded(tmux(pane, {"list-clients", "-F", "#{client_pid} #{pane_id} #{client_activity}"}), deadline);
    if (!clients.succeeded()) return std::nullopt;
    // The most recently active client that shows the pane.
    std::optional<pid_t> best;
    unsigned long long bestActivity = 0;
    eachClientLine(clients.output, [&](const ClientLine& line) {
        if (line.pane != pane.pane) return;
        unsigned long long activity = 0;
        std::from_chars(line.value.data(), line.value.data() + line.value.size(), activity);
        if (!best || activity > bestActivity) {
            best = line.pid;
            bestActivity = activity;
        }
    });
    return best;
}

} // namespace host
