#include "WindowStep.hpp"

#include <system_error>
#include <variant>

#include <unistd.h>

#include "CompositorSteps.hpp"
#include "GnomeShellWindow.hpp"
#include "KWinWindow.hpp"
#include "X11Connection.hpp"
#include "X11Window.hpp"
#include "bus/SessionBusCall.hpp"

namespace host {

#ifndef CORVALANE_KWIN_SCRIPT_FROM_HOST
#error "CORVALANE_KWIN_SCRIPT_FROM_HOST (the installed KWin script, relative to the host's directory) must be defined"
#endif

namespace {

FocusStep noTerminal(std::string_view step)
{
    return {false, std::string(step) + ": the agent's terminal process is not known"};
}

} // namespace

WindowStepResult bringWindowForward(const DesktopSession& session, const WindowRequest& request,
                                    const WindowStepFiles& files, const sys::Deadline& deadline)
{
    const std::string_view name = windowStepName(session.kind);
    switch (session.kind) {
    case DesktopSession::Kind::x11:
        if (!request.x11Window && !request.terminal)
            return {{false, "x11: neither an X11 window nor a terminal process is known for the agent"}, {}};
        return {activateX11Window(session.display, request.x11Window, request.terminal, deadline), {}};
    case DesktopSession::Kind::sway:
        if (!request.terminal) return {noTerminal(name), {}};
        return {focusSwayWindow(session.socket, *request.terminal, deadline), {}};
    case DesktopSession::Kind::hyprland:
        if (!request.terminal) return {noTerminal(name), {}};
        return {focusHyprlandWindow(session.socket, *request.terminal, deadline), {}};
    case DesktopSession::Kind::niri:
        if (!request.terminal) return {noTerminal(name), {}};
        return {focusNiriWindow(session.socket, *request.terminal, deadline), {}};
    case DesktopSession::Kind::gnomeShell: {
        if (!request.terminal) return {noTerminal(name), {}};
        GnomeShellWindowStep done = activateGnomeShellWindow(*request.terminal, deadline);
        return {std::move(done.step), std::move(done.advice)};
    }
    case DesktopSession::Kind::kwin:
        if (!request.terminal) return {noTerminal(name), {}};
        return {activateKWinWindow(*request.terminal, session.plasmaVersion, files.kwinScript, deadline), {}};
    case DesktopSession::Kind::otherWayland:
        return {{false, "wayland: this compositor offers no way to raise another application's window; the terminal "
                        "gets the click's activation from the broker"},
                {}};
    case DesktopSession::Kind::none: break;
    }
    return {{false, "window: the host runs in no graphical session"}, {}};
}

WindowStepStatus windowStepStatus(const DesktopSession& session, const WindowStepFiles& files,
                                  const sys::Deadline& deadline)
{
    WindowStepStatus status;
    status.step = std::string(windowStepName(session.kind));
    const auto answered = [&](std::optional<std::string> failure, std::string what) {
        status.usable = !failure;
        status.detail = failure ? *failure : std::move(what);
        return status;
    };
    switch (session.kind) {
    case DesktopSession::Kind::x11: {
        auto opened = X11Connection::open(session.display, deadline);
        if (const std::string* why = std::get_if<std::string>(&opened)) return answered(*why, {});
        return answered(std::nullopt, "display " + session.display + " answers");
    }
    case DesktopSession::Kind::sway:
    case DesktopSession::Kind::hyprland:
    case DesktopSession::Kind::niri:
        return answered(compositorFailure(session.kind, session.socket, deadline), status.step + " answers on " + session.socket);
    case DesktopSession::Kind::gnomeShell: {
        GnomeShellExtensionState state = gnomeShellExtensionState(deadline);
        if (state.running) return answered(std::nullopt, state.detail);
        status.advice = state.advice.value_or("");
        return answered(state.detail, {});
    }
    case DesktopSession::Kind::kwin: {
        if (::access(files.kwinScript.c_str(), R_OK) != 0)
            return answered("the KWin script " + files.kwinScript.string() + " cannot be read", {});
        const auto owner = bus::callOnSessionBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                 "NameHasOwner",
                                                 [](sd_bus_message* m) {
                                                return sd_bus_message_append(m, "s", "org.kde.KWin") >= 0;
                                            },
                                            deadline);
        int has = 0;
        if (!owner || sd_bus_message_read(owner.message.get(), "b", &has) < 0 || has == 0)
            return answered("KWin is not on the session bus", {});
        return answered(std::nullopt, "KWin is on the session bus");
    }
    case DesktopSession::Kind::otherWayland:
        status.advice = "a click still reaches the host and selects the agent's tab or pane; a terminal that raises "
                        "itself on activation comes forward";
        return answered("this Wayland compositor offers no way to raise another application's window", {});
    case DesktopSession::Kind::none: break;
    }
    status.advice = "run the host in the graphical session, e.g. as its systemd user unit";
    return answered("the host runs in no graphical session", {});
}

WindowStepStatus thisSessionsWindowStep(const sys::Deadline& deadline)
{
    return windowStepStatus(desktopSession(processEnvironment()), installedWindowStepFiles(), deadline);
}

WindowStepFiles installedWindowStepFiles()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return {(self.parent_path() / CORVALANE_KWIN_SCRIPT_FROM_HOST).lexically_normal()};
}

} // namespace host
