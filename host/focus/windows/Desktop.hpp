#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "DesktopSession.hpp"
#include "WindowFocus.hpp"
#include "WindowStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// One desktop the host knows: a row of the table in Desktops.cpp, defined in
// its window step's own file. A new desktop is its file and one row there.
struct Desktop {
    std::string_view name; // its window step in the log and --check
    // The variables `detect` reads from a session's environment (an agent's
    // process look copies only these).
    std::span<const std::string_view> variables;
    // The session's address and version when the environment is this
    // desktop's, else nothing; the table fills in the desktop.
    std::optional<DesktopSession> (*detect)(const EnvironmentLookup& environment);
    // Brings the requested window forward.
    WindowStepResult (*bringForward)(const DesktopSession& session, const WindowRequest& request,
                                     const WindowStepFiles& files, const sys::Deadline& deadline);
    // Whether the step can act now, for --check (its `step` is filled in from `name`).
    WindowStepStatus (*status)(const DesktopSession& session, const WindowStepFiles& files,
                               const sys::Deadline& deadline);
    // Where the focus is, and its changes as events: null for a desktop that
    // does not tell (a notification is then always shown, and never
    // withdrawn on arrival).
    FocusOpener openFocus = nullptr;
    // How the focus is followed, for --check ("PropertyNotify of _NET_ACTIVE_WINDOW").
    std::string_view focusEvents = {};
};

// Every desktop, in the order they are detected: the first that takes a
// session's environment is its desktop.
std::span<const Desktop* const> knownDesktops();

// The row called `name`, or null.
const Desktop* desktopNamed(std::string_view name);

} // namespace host
