#pragma once

#include <chrono>
#include <optional>

#include <sys/types.h>

#include "FocusStep.hpp"
#include "TerminalContext.hpp"

// Shows the agent's pane on the tmux server's most recent client: that
// client switches to the pane's session, the session to its window, the
// window to the pane. Each command is bounded by `bound`.
FocusStep focusTmuxPane(const TerminalContext::TmuxPane& pane, std::chrono::milliseconds bound);

// The pid of a client of the server that now shows `pane`, if any: its
// terminal is the window to raise.
std::optional<pid_t> tmuxClientShowing(const TerminalContext::TmuxPane& pane, std::chrono::milliseconds bound);
