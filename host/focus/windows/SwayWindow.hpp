#pragma once

#include <string>

#include "CompositorWindows.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on sway (and i3): over the IPC socket in SWAYSOCK, the
// window tree (GET_TREE), the target's container (chooseListedWindow), then
// `[con_id=N] focus` (RUN_COMMAND).
FocusStep focusSwayWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);

} // namespace host
