#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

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

// Bounds on what a compositor's list may hold.
namespace compositorLimits {
inline constexpr std::size_t windows = 4096;
inline constexpr std::size_t titleBytes = 4096;
inline constexpr std::size_t replyBytes = 8 * 1024 * 1024;
} // namespace compositorLimits
