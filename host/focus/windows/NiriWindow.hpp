#pragma once

#include <string>

#include "CompositorWindows.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on niri: JSON lines on the socket in NIRI_SOCKET, the
// window list, then a FocusWindow action for the target's window.
FocusStep focusNiriWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);

} // namespace host
