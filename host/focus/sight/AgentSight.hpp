#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "host/agent/TerminalContext.hpp"
#include "host/focus/windows/WindowFocus.hpp"
#include "system/Deadline.hpp"

namespace host {

// How far the host can tell where the user looks: the tmux pane, the
// terminal's tab, the window, or not at all.
enum class SightLevel { none, window, tab, pane };
std::string_view sightLevelName(SightLevel level);

// Whether the user is looking at an agent's pane, tab and window right now.
// `seen` only when every part of where the agent runs that can be told was
// told to be in front, and the session is not locked or idle: whatever cannot
// be told (no answer, a terminal that does not say its tab) leaves it unseen.
struct Sight {
    bool seen = false;
    SightLevel level = SightLevel::none; // how far it was told
    std::string detail;                  // for the log: what was seen, or why not
    bool cutOff = false;                 // something did not answer in time
    // The agent's terminal window has the focus, whatever its tab or pane
    // shows: a tab or pane change inside it would bring the agent into sight.
    bool windowInFront = false;
};

// The agent of `context` against the focus in `look` from `source`;
// blocking (tmux, a terminal's remote control, the session bus), every wait
// within the deadline.
Sight agentInSight(const TerminalContext& context, FocusSource& source, const FocusLook& look, uid_t user,
                   const sys::Deadline& deadline);

} // namespace host
