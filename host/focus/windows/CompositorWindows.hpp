#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "system/Deadline.hpp"

namespace host {

// A top-level window as a compositor lists it.
struct CompositorWindow {
    std::string id;             // the compositor's own name for it
    std::optional<pid_t> pid;   // the client that made it, when known
    std::string title;
};

// The window to bring forward: the terminal's process, and, for a process with
// several windows, the title of the one that shows the agent's tab. The title
// is asked for only then (it can cost a call to the terminal).
struct WindowTarget {
    pid_t pid = 0;
    std::function<std::optional<std::string>()> title;
};

// The target's window among `windows`, or why none can be chosen: the
// process's only window, else the one whose title is the target's (exactly,
// else as a prefix: some terminals add their own name).
std::variant<CompositorWindow, std::string> chooseWindow(const std::vector<CompositorWindow>& windows,
                                                         const WindowTarget& target);

// A compositor's windows as listed now, or why they cannot be.
using WindowList = std::function<std::variant<std::vector<CompositorWindow>, std::string>()>;

// Lists the windows and chooses the target's. A terminal retitles its window
// a little after a tab step, so while the process has several windows and
// none has the target's title yet, they are listed again, for at most
// timing::retitleWait and never past the deadline. The title is asked once.
std::variant<CompositorWindow, std::string> chooseListedWindow(const WindowList& list, const WindowTarget& target,
                                                               const sys::Deadline& deadline);

// Bounds on what a compositor's list may hold.
namespace compositor_limits {
inline constexpr std::size_t windows = 4096;
inline constexpr std::size_t titleBytes = 4096;
inline constexpr std::size_t replyBytes = 8 * 1024 * 1024;
} // namespace compositor_limits

} // namespace host
