#include "DesktopCheck.hpp"

#include <cstdlib>
#include <string_view>

#include "bus/Connection.hpp"
#include "host/focus/windows/WindowStep.hpp"
#include "protocol/Timing.hpp"

namespace host {

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// gnome-terminal serves its search provider, the tab step's way in, only
// while its shell integration is on.
bool gnomeTerminalSearchProvider(const std::string& service)
{
    const bus::Bus bus = bus::openSessionBus();
    if (!bus) return false;
    bus::CallError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus.get(), service.c_str(), "/org/gnome/Terminal/SearchProvider",
                           "org.freedesktop.DBus.Introspectable", "Introspect", error.get(), &reply, "") < 0)
        return false;
    const bus::MessagePtr owned(reply);
    const char* xml = nullptr;
    return sd_bus_message_read(reply, "s", &xml) >= 0 && xml != nullptr &&
           std::string_view(xml).find("org.gnome.Shell.SearchProvider2") != std::string_view::npos;
}

} // namespace

DesktopFinding windowStepOfThisSession()
{
    const WindowStepStatus status = thisSessionsWindowStep(sys::Deadline::after(protocol::timing::setupCheckBound));
    const std::string desktop = variable("XDG_CURRENT_DESKTOP");
    const std::string named = desktop.empty() ? "" : " (" + desktop + ")";
    return {status.usable, "window step " + status.step + named + ": " + status.detail, status.advice};
}

std::vector<DesktopFinding> terminalFindings()
{
    std::vector<DesktopFinding> found;
    if (!variable("TMUX").empty())
        found.push_back({true, "tmux: a click selects the agent's pane and the window of its most recent client", ""});
    if (!variable("KITTY_WINDOW_ID").empty()) {
        if (variable("KITTY_LISTEN_ON").empty())
            found.push_back({false, "kitty: remote control is off here, so a click cannot select the agent's tab",
                             "set allow_remote_control yes and listen_on unix:@kitty-$USER in kitty.conf (or start "
                             "kitty with -o allow_remote_control=yes --listen-on unix:@kitty-$USER)"});
        else
            found.push_back({true, "kitty: a click selects the agent's window over " + variable("KITTY_LISTEN_ON"), ""});
    }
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

} // namespace host
