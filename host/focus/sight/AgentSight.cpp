/*
 * Decides whether an agent is in front of the user by narrowing down: the focused window must be
 * its terminal's, then each tab of that terminal must say it is shown, and for tmux a client
 * showing the pane must pass those same checks in its own terminal. The session's lock and idle
 * state is asked only once all that holds. The first check that fails or cannot be told gives the
 * reason in the result. The flag for the window in front is kept apart from the verdict, because
 * ArrivalWatch uses it to decide whether to look again without a focus event.
 */
#include "AgentSight.hpp"

#include <algorithm>
#include <variant>

#include "SessionLock.hpp"
#include "host/agent/AgentProcess.hpp"
#include "host/focus/Tmux.hpp"

namespace host {

std::string_view sightLevelName(SightLevel level)
{
    switch (level) {
    case SightLevel::pane: return "pane";
    case SightLevel::tab: return "tab";
    case SightLevel::window: return "window";
    case SightLevel::none: break;
    }
    return "none";
}

namespace {

Sight unseen(std::string why, bool cutOff = false)
{
    return {false, SightLevel::none, std::move(why), cutOff};
}

// The terminal's window and tab of `context` (an agent's, or a tmux client's).
Sight terminalInSight(const TerminalContext& context, FocusSource& source, const FocusLook& look,
                      const sys::Deadline& deadline)
{
    if (!look.focused) return unseen("no window has the focus");
    const CompositorWindow& focused = *look.focused;
    std::optional<std::string> agentWindow;
    // An X11 window id settles the window without regard to process or title. Without one, or when
    // the source finds no window holding it, the emulator's pid has to do.
    if (context.x11Window) agentWindow = source.windowHolding(*context.x11Window, deadline);
    if (!agentWindow) {
        if (!context.emulator) return unseen("the agent's terminal window is not known");
        if (!focused.pid) return unseen("the focused window's process is not known");
        // Settled before the window list or a title is needed: if the process differs, none of its
        // windows can be the focused one.
        if (*focused.pid != context.emulator->pid) return unseen("another application's window has the focus");
        // A process with several windows: the one the click would raise.
        std::function<std::optional<std::string>()> title;
        for (const auto& tab : context.tabs)
            if (!title) title = tab->windowTitle(deadline);
        // A source that cannot list windows leaves the focused one as the sole candidate, so the
        // choice is made from that window alone.
        auto listed = look.windows ? look.windows() : std::variant<std::vector<CompositorWindow>, std::string>(
                                                          std::vector<CompositorWindow>{focused});
        if (const std::string* why = std::get_if<std::string>(&listed)) return unseen(*why, deadline.over());
        auto chosen = chooseWindow(std::get<std::vector<CompositorWindow>>(listed),
                                   WindowTarget{context.emulator->pid, std::move(title)});
        if (const std::string* why = std::get_if<std::string>(&chosen)) return unseen(*why, deadline.over());
        agentWindow = std::get<CompositorWindow>(chosen).id;
    }
    if (*agentWindow != focused.id) return unseen("another window has the focus");

    Sight sight{true, SightLevel::window, "its terminal's window has the focus"};
    // From here on the window is known to be in front, so each failure goes through behind(),
    // which keeps that fact in an unseen result.
    sight.windowInFront = true;
    const auto behind = [](std::string why, bool cutOff = false) {
        Sight inFront = unseen(std::move(why), cutOff);
        inFront.windowInFront = true;
        return inFront;
    };
    bool told = false;
    for (const auto& tab : context.tabs) {
        const TerminalTab::Shown shown = tab->shown(focused, deadline);
        // An empty answer means the tab could not tell, and false means another tab is shown. Both
        // leave the agent unseen, but only the first can be a cut-off.
        if (!shown.shown) return behind(shown.detail, shown.cutOff);
        if (!*shown.shown) return behind(shown.detail);
        told = true;
        sight.detail += "; " + shown.detail;
    }
    // With no tab to ask, the window's focus is enough only if the emulator is not known to have
    // tabs; otherwise another tab may be covering the agent.
    if (told) sight.level = SightLevel::tab;
    else if (context.emulator && context.emulator->tabbed)
        return behind("its terminal, " + context.emulator->name + ", does not tell which tab its window shows");
    return sight;
}

// Clients that do not show the pane are checked too, only to learn whether one of them is in the
// focused window. For pane %3, a client in front that shows %5 gives an unseen result with
// windowInFront set.
Sight placeInSight(const TerminalContext& context, FocusSource& source, const FocusLook& look, uid_t user,
                   const sys::Deadline& deadline)
{
    if (!context.tmux) return terminalInSight(context, source, look, deadline);
    // A pane is seen through a client that shows it, in the terminal window with the focus.
    const TmuxClients clients = tmuxClientsOf(*context.tmux, deadline);
    if (clients.failure) return unseen(*clients.failure, clients.cutOff);
    const std::string pane = "tmux pane " + context.tmux->pane;
    const bool shown = std::any_of(clients.clients.begin(), clients.clients.end(),
                                   [](const TmuxClient& client) { return client.showsPane; });
    // Stays the answer if no process of a client showing the pane can be read; otherwise the last
    // such client's reason replaces it.
    Sight last = unseen(shown ? "no client that shows it is in front" : "no client shows it");
    // A client of this server in the window in front may switch to the pane.
    bool serverInFront = false;
    for (const TmuxClient& client : clients.clients) {
        const std::optional<AgentProcess> process = readAgentProcess("/proc", client.pid, user);
        if (!process) continue;
        TerminalContext terminal = terminalContext(*process);
        terminal.tmux.reset();
        Sight sight = terminalInSight(terminal, source, look, deadline);
        serverInFront = serverInFront || sight.windowInFront;
        if (!client.showsPane) {
            // A client that did not answer ends the search, as the others would be asked within
            // the same deadline.
            if (sight.cutOff) return unseen(pane + ": " + sight.detail, true);
            continue;
        }
        if (sight.seen) {
            sight.level = SightLevel::pane;
            sight.detail = pane + " shown in " + sight.detail;
            return sight;
        }
        last = std::move(sight);
        if (last.cutOff) break;
    }
    // The last reason may be about a client in some other window, while it is the window in front
    // that explains why the pane is not seen.
    if (serverInFront && !last.windowInFront) last.detail = "another pane is shown in the window in front";
    last.windowInFront = serverInFront;
    last.detail = pane + ": " + last.detail;
    return last;
}

} // namespace

Sight agentInSight(const TerminalContext& context, FocusSource& source, const FocusLook& look, uid_t user,
                   const sys::Deadline& deadline)
{
    Sight sight = placeInSight(context, source, look, user, deadline);
    if (!sight.seen) return sight;
    // Asked last: only when the user would otherwise be there.
    const SessionPresence presence = sessionPresence(user, deadline);
    if (presence.state == SessionPresence::State::present) return sight;
    // A locked or idle session is a definite answer; only an unknown state with the deadline over
    // counts as cut off.
    return unseen(presence.detail, presence.state == SessionPresence::State::unknown && deadline.over());
}

} // namespace host
