#pragma once

#include <string>
#include <vector>

namespace host {

// What a click can do in this session: which step brings a terminal's window
// forward, and what each terminal the caller runs in needs for its tab step.
struct DesktopFinding {
    bool works = true;  // false: this part of a click will not happen
    std::string text;   // what was found
    std::string fix;    // how to make it work; empty when nothing to do
};

// The window step this session gets and whether it can act here (the X
// server or the compositor answers, GNOME Shell's extension runs, ...), as
// host/focus says.
DesktopFinding windowStepOfThisSession();

// The caller's terminal and multiplexer: kitty's remote control,
// gnome-terminal's shell integration, tmux.
std::vector<DesktopFinding> terminalFindings();

// Which focus sources this session has, and how far they tell where the user
// looks for an agent in the caller's terminal: pane, tab, window or none.
std::vector<DesktopFinding> sightFindings();

} // namespace host
