#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/focus/steps/FocusStep.hpp"
#include "host/focus/windows/CompositorWindows.hpp"
#include "system/Deadline.hpp"

namespace host {

// A terminal's tab or pane that an agent runs in, as its environment named
// it (values already shape-checked): what a click selects before the window
// is raised. One kind per terminal, each in its own file (Kitty, ...), listed
// in the table of Terminals. Immutable once read, so shared across threads.
class TerminalTab {
public:
    virtual ~TerminalTab() = default;

    // For the notify log line, e.g. "kitty window 7": no paths, no text.
    virtual std::string describe() const = 0;
    // The terminal this tab belongs to, as FocusQueue keys clicks (one click
    // per terminal at a time); nothing when the tab does not name it.
    virtual std::optional<std::string> focusKey() const = 0;
    // Selects the tab; nothing when the terminal offers no way to.
    virtual std::optional<TabStep> select(const sys::Deadline& deadline) const = 0;

    // Whether this tab is the one its window shows now, as the terminal
    // tells; `focused` is the window with the focus (a terminal whose window
    // title is its active tab's is told from that). `shown` is empty when
    // the terminal does not tell or did not answer.
    struct Shown {
        std::optional<bool> shown;
        std::string detail;  // what told it, or why nothing did
        bool cutOff = false; // the terminal did not answer in time
    };
    virtual Shown shown(const CompositorWindow& focused, const sys::Deadline& deadline) const;
    // The title of the window that shows this tab while it is shown, for a
    // terminal with several windows; asked only then.
    virtual std::function<std::optional<std::string>()> windowTitle(const sys::Deadline& deadline) const;
};

} // namespace host
