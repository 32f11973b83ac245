#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CompositorWindows.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// Asks the X11 window manager to activate a window, as a pager would
// (_NET_ACTIVE_WINDOW, source indication 2). The window is the managed
// top-level that holds `window` (a terminal's WINDOWID is often an inner
// widget), or else the owner's window among the managed ones whose
// _NET_WM_PID is its pid (chosen by title when it has several). Nothing
// waits past the deadline, a server that never answers included.
FocusStep activateX11Window(const std::string& display, std::optional<std::uint32_t> window,
                            const std::optional<WindowTarget>& owner, const sys::Deadline& deadline);

} // namespace host
