#pragma once

#include <memory>
#include <string>

#include "CompositorWindows.hpp"
#include "DesktopSession.hpp"
#include "WindowFocus.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on niri: JSON lines on the socket in NIRI_SOCKET, the
// window list, then a FocusWindow action for the target's window.
FocusStep focusNiriWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);

// The focus on niri: "FocusedWindow" (and "Windows" when asked), followed
// through its event stream (WindowFocusChanged, WindowOpenedOrChanged) on a
// connection of its own.
std::unique_ptr<FocusSource> openNiriFocus(const DesktopSession& session, const sys::Deadline& connected,
                                           const sys::StopSignal* stop, std::string& why);

} // namespace host
