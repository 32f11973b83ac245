/*
 * Picks a process's window by pid, and by title only when it has several, giving a reason instead
 * of a guess when the choice stays open.
 */
#include "CompositorWindows.hpp"

std::variant<CompositorWindow, std::string> chooseWindow(const std::vector<CompositorWindow>& windows,
                                                         const WindowTarget& target)
{
    std::vector<const CompositorWindow*> owned;
    // A window whose pid is unknown never matches.
    for (const CompositorWindow& window : windows)
        if (window.pid == target.pid) owned.push_back(&window);
    const std::string process = "process " + std::to_string(target.pid);
    if (owned.empty()) return process + " has no window";
    if (owned.size() == 1) return *owned.front();

    const std::string several = process + " has " + std::to_string(owned.size()) + " windows";
    const std::optional<std::string> title = target.title ? target.title() : std::nullopt;
    if (!title || title->empty()) return several + " and nothing tells which one shows the agent";
    // Exact titles go first: for "build", the windows "build" and "build - Term" both match as
    // prefixes, but only one exactly. Two exact matches end the search, as prefixes could only add
    // more.
    for (const bool exact : {true, false}) {
        std::vector<const CompositorWindow*> titled;
        for (const CompositorWindow* window : owned)
            if (exact ? window->title == *title : window->title.starts_with(*title)) titled.push_back(window);
        if (titled.size() == 1) return *titled.front();
        if (titled.size() > 1) return several + ", " + std::to_string(titled.size()) + " of them with the agent's title";
    }
    return several + " and none has the agent's title";
}
