/*
 * Picks the one window of a process that shows the agent's tab. choose() does the matching on a
 * single list; chooseWindow() applies it once, and chooseListedWindow() lists again while a
 * fitting title may still appear. Both ask for the title only when the process has several
 * windows.
 */
#include "CompositorWindows.hpp"

#include "protocol/Timing.hpp"

namespace host {

namespace {

// Either `window` is set, or `reason` tells why none was chosen.
struct Choice {
    std::optional<CompositorWindow> window;
    std::string reason;
    bool titleMayCome = false; // several windows, none titled as the target yet
};

Choice choose(const std::vector<CompositorWindow>& windows, pid_t pid, const std::optional<std::string>& title)
{
    // Points into the caller's list; the chosen window is copied into the result. A window whose
    // pid is not known equals no pid and is left out.
    std::vector<const CompositorWindow*> owned;
    for (const CompositorWindow& window : windows)
        if (window.pid == pid) owned.push_back(&window);
    const std::string process = "process " + std::to_string(pid);
    if (owned.empty()) return {std::nullopt, process + " has no window"};
    if (owned.size() == 1) return {*owned.front(), {}};

    const std::string several = process + " has " + std::to_string(owned.size()) + " windows";
    // Final, unlike a title that matches nothing: without a title, listing again could not help.
    if (!title || title->empty()) return {std::nullopt, several + " and nothing tells which one shows the agent"};
    // Exact titles go first. With windows "build" and "build - 2" and the title "build", the first
    // pass finds one and takes it, though both begin with "build". Two exact matches end the
    // search at once; the prefix pass runs only when there is none.
    for (const bool exact : {true, false}) {
        std::vector<const CompositorWindow*> titled;
        for (const CompositorWindow* window : owned)
            if (exact ? window->title == *title : window->title.starts_with(*title)) titled.push_back(window);
        if (titled.size() == 1) return {*titled.front(), {}};
        if (titled.size() > 1)
            return {std::nullopt, several + ", " + std::to_string(titled.size()) + " of them with the agent's title"};
    }
    return {std::nullopt, several + " and none has the agent's title", true};
}

bool severalOf(const std::vector<CompositorWindow>& windows, pid_t pid)
{
    std::size_t owned = 0;
    for (const CompositorWindow& window : windows) owned += window.pid == pid ? 1 : 0;
    return owned > 1;
}

} // namespace

std::variant<CompositorWindow, std::string> chooseWindow(const std::vector<CompositorWindow>& windows,
                                                         const WindowTarget& target)
{
    const std::optional<std::string> title =
        severalOf(windows, target.pid) && target.title ? target.title() : std::nullopt;
    Choice chosen = choose(windows, target.pid, title);
    if (chosen.window) return std::move(*chosen.window);
    return chosen.reason;
}

std::variant<CompositorWindow, std::string> chooseListedWindow(const WindowList& list, const WindowTarget& target,
                                                               const sys::Deadline& deadline)
{
    // A limit of its own for waiting on a new title, besides the caller's deadline.
    const auto retitled = sys::Deadline::Clock::now() + protocol::timing::retitleWait;
    // The outer optional tells whether the title was asked for, the inner one what came back. A
    // terminal that gave none is therefore not asked again on the next turn.
    std::optional<std::optional<std::string>> title; // asked once, when first needed
    for (;;) {
        auto listed = list();
        if (const std::string* why = std::get_if<std::string>(&listed)) return *why;
        const std::vector<CompositorWindow>& windows = std::get<std::vector<CompositorWindow>>(listed);
        if (!title && severalOf(windows, target.pid)) title = target.title ? target.title() : std::nullopt;
        Choice chosen = choose(windows, target.pid, title.value_or(std::nullopt));
        if (chosen.window) return std::move(*chosen.window);
        // Only a missing title is worth another list; no window, no title or several matches end
        // here.
        if (!chosen.titleMayCome || sys::Deadline::Clock::now() >= retitled) return chosen.reason;
        if (!sys::pause(sys::Deadline::Clock::now() + std::chrono::milliseconds(100), deadline)) return chosen.reason;
    }
}

} // namespace host
