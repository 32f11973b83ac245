#pragma once

#include <optional>

#include <sys/types.h>

#include "host/agent/TerminalContext.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// Shows the agent's pane on the tmux server's most recent client: that
// client switches to the pane's session, the session to its window, the
// window to the pane. A server that does not answer one command is asked
// nothing more (the step is then cut off).
FocusStep focusTmuxPane(const TerminalContext::TmuxPane& pane, const sys::Deadline& deadline);

// The pid of a client of the server that now shows `pane`, if any: its
// terminal is the window to raise.
std::optional<pid_t> tmuxClientShowing(const TerminalContext::TmuxPane& pane, const sys::Deadline& deadline);

} // namespace host
