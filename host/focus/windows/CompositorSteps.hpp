#pragma once

#include <optional>
#include <string>

#include "CompositorWindows.hpp"
#include "DesktopSession.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// Window steps for compositors that take requests on a socket of their own.
// Each lists the windows, chooses the target's (chooseWindow) and focuses it.

// sway (and i3): the socket in SWAYSOCK.
FocusStep focusSwayWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);
// Hyprland: its request socket (.socket.sock of the instance).
FocusStep focusHyprlandWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);
// niri: the socket in NIRI_SOCKET.
FocusStep focusNiriWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);

// Whether the compositor of a sway, Hyprland or niri session answers a
// request for its version: nothing when it does, else why not.
std::optional<std::string> compositorFailure(DesktopSession::Kind kind, const std::string& socket,
                                             const sys::Deadline& deadline);

} // namespace host
