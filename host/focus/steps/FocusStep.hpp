#pragma once

#include <functional>
#include <optional>
#include <string>

namespace host {

// What one step of bringing an agent's terminal forward did, for one log line.
struct FocusStep {
    bool acted = false;
    std::string detail; // what was done, or why nothing could be
    // What it talked to did not answer in time (or the host is ending):
    // nothing more is asked of it for this click.
    bool cutOff = false;
};

// A tab step's outcome, and how to learn the title of the window that now
// shows the tab, for a terminal with several windows (asked only then).
struct TabStep {
    FocusStep step;
    std::function<std::optional<std::string>()> windowTitle;
};

} // namespace host
