#pragma once

#include <memory>
#include <string>

#include "CompositorWindows.hpp"
#include "DesktopSession.hpp"
#include "WindowFocus.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on Hyprland: on its request socket (.socket.sock of the
// instance), one request per connection: the client list, then
// `dispatch focuswindow address:...` for the target's window.
FocusStep focusHyprlandWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);

// The focus on Hyprland: "j/activewindow" (and "j/clients" when asked) on
// the request socket, followed through the event socket beside it
// (.socket2.sock: activewindowv2, windowtitlev2, ...).
std::unique_ptr<FocusSource> openHyprlandFocus(const DesktopSession& session, const sys::Deadline& connected,
                                               const sys::StopSignal* stop, std::string& why);

} // namespace host
