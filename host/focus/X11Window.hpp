#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

#include "FocusStep.hpp"

// Asks the X11 window manager to activate a window, as a pager would
// (_NET_ACTIVE_WINDOW, source indication 2). The window is the managed
// top-level that holds `window` (a terminal's WINDOWID is often an inner
// widget), or else the only managed window whose _NET_WM_PID is `ownerPid`.
// Every request waits at most until `bound` has passed.
FocusStep activateX11Window(const std::string& display, std::optional<std::uint32_t> window,
                            std::optional<pid_t> ownerPid, std::chrono::milliseconds bound);
