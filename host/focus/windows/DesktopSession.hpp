#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Desktop;

// The graphical session a window step works in, from a session's environment:
// which desktop (a row of the table in Desktops.cpp) and how to reach it.
// Values that fail their shape check are ignored.
struct DesktopSession {
    const Desktop* desktop = nullptr; // none: no graphical session
    std::string address;              // the compositor's IPC socket, or the X11 display
    int version = 0;                  // where a desktop's steps differ by its version (Plasma 5, 6)

    explicit operator bool() const noexcept { return desktop != nullptr; }
    // Its window step's name in the log and --check ("sway", "x11", ...; "none").
    std::string_view name() const noexcept;
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The first desktop of the table whose detection takes the environment;
// none when no row does.
DesktopSession desktopSession(const EnvironmentLookup& environment);

// This process's own environment.
EnvironmentLookup processEnvironment();

// Every variable the desktops' detections read, each once.
const std::vector<std::string_view>& desktopSessionVariables();

// What the detections share.
namespace session_environment {
// A Wayland session: WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland.
inline constexpr std::string_view waylandVariables[] = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
bool wayland(const EnvironmentLookup& environment);
// XDG_CURRENT_DESKTOP, a colon-separated list ("ubuntu:GNOME"), holds `desktop`.
bool namesDesktop(const EnvironmentLookup& environment, std::string_view desktop);
} // namespace session_environment

} // namespace host
