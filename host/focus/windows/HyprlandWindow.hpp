#pragma once

#include <string>

#include "CompositorWindows.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on Hyprland: on its request socket (.socket.sock of the
// instance), one request per connection: the client list, then
// `dispatch focuswindow address:...` for the target's window.
FocusStep focusHyprlandWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);

} // namespace host
