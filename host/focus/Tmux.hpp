#pragma once

#include <optional>
#include <string_view>
#include <vector>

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

// The server's clients, control-mode ones left out, and whether each shows
// `pane` now (the pane is its window's active one, the window its session's
// current one); `failure` says why the server could not be asked.
struct TmuxClient {
    pid_t pid = 0;
    bool showsPane = false;
    bool operator==(const TmuxClient&) const = default;
};
struct TmuxClients {
    std::vector<TmuxClient> clients;
    std::optional<std::string> failure;
    bool cutOff = false;
};
TmuxClients tmuxClientsOf(const TerminalContext::TmuxPane& pane, const sys::Deadline& deadline);

// The clients in the output of list-clients -F "#{client_pid} #{pane_id}
// #{client_control_mode}", told whether they show `pane`.
std::vector<TmuxClient> tmuxClientsIn(std::string_view listing, std::string_view pane);

} // namespace host
