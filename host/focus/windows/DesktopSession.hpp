#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The graphical session a window step works in, from a session's environment:
// which compositor or window system, and how to reach it. Values that fail
// their shape check are ignored.
struct DesktopSession {
    enum class Kind { none, x11, sway, hyprland, niri, gnomeShell, kwin, otherWayland };
    Kind kind = Kind::none;
    std::string socket;    // sway, niri: the IPC socket; Hyprland: its request socket
    std::string display;   // X11: the display
    int plasmaVersion = 5; // KWin
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// SWAYSOCK, HYPRLAND_INSTANCE_SIGNATURE (with XDG_RUNTIME_DIR), NIRI_SOCKET;
// a Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE) of GNOME or KDE
// (XDG_CURRENT_DESKTOP, KDE_SESSION_VERSION); else DISPLAY for X11.
DesktopSession desktopSession(const EnvironmentLookup& environment);

// This process's own environment.
EnvironmentLookup processEnvironment();

// How the window step of a session kind is named in the log.
std::string_view windowStepName(DesktopSession::Kind kind);

// The variables desktopSession() reads.
inline constexpr std::string_view desktopSessionVariables[] = {
    "SWAYSOCK",          "HYPRLAND_INSTANCE_SIGNATURE", "NIRI_SOCKET",     "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",         "KDE_SESSION_VERSION", "DISPLAY",
};

} // namespace host
