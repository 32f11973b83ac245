/*
 * Reports what a click on a notification and the host's focus tracking can achieve in the session
 * and terminal this process runs in. Each public function stands alone, keeps no state and returns
 * findings made of a usable flag, a sentence and advice that may be empty. The answers come from
 * environment variables, calls to the desktop and this process's own terminal context. Calls that
 * may have to wait get a deadline from the same setup bound.
 */
#include "DesktopCheck.hpp"

#include <cstdlib>
#include <unistd.h>
#include <string_view>

#include "bus/SessionBusCall.hpp"
#include "host/agent/AgentProcess.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/focus/sight/AgentSight.hpp"
#include "host/focus/windows/Desktop.hpp"
#include "host/focus/windows/WindowStep.hpp"
#include "protocol/Timing.hpp"

namespace host {

namespace {

// Unset and empty look the same to callers; the null check matters because a std::string cannot be
// built from a null pointer.
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// gnome-terminal serves its search provider, the tab step's way in, only
// while its shell integration is on.
bool gnomeTerminalSearchProvider(const std::string& service)
{
    // Introspection returns XML naming the interfaces on that object, so the provider is detected
    // without running a search. A failed or late call counts as integration being off.
    const bus::BoundedBus::Reply reply =
        bus::callOnSessionBus(service, "/org/gnome/Terminal/SearchProvider", "org.freedesktop.DBus.Introspectable",
                              "Introspect", {}, sys::Deadline::after(protocol::timing::setupCheckBound));
    // Points into the reply's message, so it is searched while reply is still alive.
    const char* xml = nullptr;
    return reply && sd_bus_message_read(reply.message.get(), "s", &xml) >= 0 && xml != nullptr &&
           std::string_view(xml).find("org.gnome.Shell.SearchProvider2") != std::string_view::npos;
}

} // namespace

DesktopFinding windowStepOfThisSession()
{
    const WindowStepStatus status = thisSessionsWindowStep(sys::Deadline::after(protocol::timing::setupCheckBound));
    const std::string desktop = variable("XDG_CURRENT_DESKTOP");
    // With XDG_CURRENT_DESKTOP set to GNOME the text reads "window step <step> (GNOME): <detail>";
    // without it the parentheses vanish too.
    const std::string named = desktop.empty() ? "" : " (" + desktop + ")";
    return {status.usable, "window step " + status.step + named + ": " + status.detail, status.advice};
}

std::vector<DesktopFinding> terminalFindings()
{
    // The checks below are independent and may add up: tmux inside kitty yields two findings, and
    // a terminal that sets none of these variables yields an empty list.
    std::vector<DesktopFinding> found;
    if (!variable("TMUX").empty())
        found.push_back({true, "tmux: a click selects the agent's pane and the window of its most recent client", ""});
    if (!variable("KITTY_WINDOW_ID").empty()) {
        // Only the presence of the address is tested; no connection to kitty is tried here.
        if (variable("KITTY_LISTEN_ON").empty())
            found.push_back({false, "kitty: remote control is off here, so a click cannot select the agent's tab",
                             "set allow_remote_control yes and listen_on unix:@kitty-$USER in kitty.conf (or start "
                             "kitty with -o allow_remote_control=yes --listen-on unix:@kitty-$USER)"});
        else
            found.push_back({true, "kitty: a click selects the agent's window over " + variable("KITTY_LISTEN_ON"), ""});
    }
    // Names the bus service to ask, so without it the gnome-terminal check is skipped rather than
    // reported as off.
    const std::string gnomeService = variable("GNOME_TERMINAL_SERVICE");
    if (!variable("GNOME_TERMINAL_SCREEN").empty() && !gnomeService.empty()) {
        if (gnomeTerminalSearchProvider(gnomeService))
            found.push_back({true, "gnome-terminal: shell integration is on; a click selects the agent's tab", ""});
        else
            found.push_back({false, "gnome-terminal: shell integration is off, so a click cannot select the agent's tab",
                             "gsettings set org.gnome.Terminal.Legacy.Settings shell-integration-enabled true"});
    }
    if (!variable("KONSOLE_DBUS_SESSION").empty())
        found.push_back({true, "Konsole: a click selects the agent's session tab", ""});
    return found;
}

// Settles the level in steps: first whether the desktop reveals the focused window, then whether
// this terminal reveals its tab, then its tmux pane. Without the window answer the later steps are
// skipped and the level stays at none.
std::vector<DesktopFinding> sightFindings()
{
    std::vector<DesktopFinding> found;
    const DesktopSession session = desktopSession(processEnvironment());
    // Turns true only after a real look has succeeded; a desktop that merely offers a focus source
    // is not enough.
    bool window = false;
    if (!session || session.desktop->openFocus == nullptr) {
        found.push_back({false, "focus: " + std::string(session.name()) +
                                    " tells no one which window has the focus: every notification is shown, none is "
                                    "withdrawn on arrival", ""});
    } else {
        std::string why;
        // One deadline covers both opening the source and the first look, so the two together stay
        // within the bound.
        const sys::Deadline deadline = sys::Deadline::after(protocol::timing::setupCheckBound);
        std::unique_ptr<FocusSource> source = session.desktop->openFocus(session, deadline, nullptr, why);
        // Folds both failures into the string alternative: a source that did not open gives why,
        // one that opened but could not look gives its own message. On success the look's content
        // is not used, just the fact that it came.
        std::variant<FocusLook, std::string> look = source ? source->look(deadline) : std::variant<FocusLook, std::string>(why);
        if (const std::string* failure = std::get_if<std::string>(&look)) {
            found.push_back({false, "focus: " + std::string(session.name()) + " does not answer (" + *failure +
                                        "): notifications are shown", ""});
        } else {
            window = true;
            found.push_back({true, "focus: " + std::string(session.name()) + " tells which window has the focus (" +
                                       std::string(session.desktop->focusEvents) + ")", ""});
        }
    }
    // This terminal, as an agent running here would be seen.
    const std::optional<AgentProcess> self = readAgentProcess("/proc", ::getpid(), ::geteuid());
    // If this process cannot be read, a default context stands in and the checks below work from
    // that.
    const TerminalContext context = self ? terminalContext(*self) : TerminalContext{};
    SightLevel level = window ? SightLevel::window : SightLevel::none;
    // Knowing the focused window is of no use when nothing ties this process to a window, so the
    // level drops back to none.
    if (window && !context.emulator && !context.x11Window && !context.tmux) {
        level = SightLevel::none;
        found.push_back({false, "this runs in no terminal the host knows: an agent here is always shown", ""});
    } else if (window) {
        std::vector<std::string> told;
        for (const auto& tab : context.tabs) told.push_back(tab->describe());
        // A terminal without tabs that has nothing to tell keeps the window level, because its
        // window shows just one thing.
        if (!told.empty()) level = SightLevel::tab;
        // With several tabs and no way to tell which is in front, a focused window proves nothing
        // about the agent, so even the window level is given up.
        if (context.emulator && context.emulator->tabbed && told.empty()) {
            level = SightLevel::none;
            found.push_back({false, "tab: " + context.emulator->name +
                                        " does not tell which of its tabs a window shows: an agent here is always "
                                        "shown", ""});
        }
        for (const std::string& tab : told) found.push_back({true, "tab: " + tab + " tells whether it is shown", ""});
        // Tmux cannot make up for an unknown tab: a tabbed emulator with nothing told has set the
        // level to none, and this step is then passed over. With a tab told, the level goes from
        // window to tab to pane.
        if (context.tmux && level != SightLevel::none) {
            level = SightLevel::pane;
            found.push_back({true, "pane: tmux tells which pane its clients show (read while a terminal has the focus)",
                             ""});
        }
    }
    // Added on every path as the last finding, and flagged unusable just when the level ended at
    // none.
    found.push_back({level != SightLevel::none,
                     "level for an agent in this terminal: " + std::string(sightLevelName(level)), ""});
    return found;
}

} // namespace host
