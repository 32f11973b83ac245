#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "CompositorWindows.hpp"
#include "DesktopSession.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// What the window step of a session is asked to bring forward: the
// terminal's process (and the title of its window among several), and on X11
// the window the terminal named (WINDOWID); the click's activation token,
// which the desktop may hold open until it is used (empty: none came).
struct WindowRequest {
    std::optional<WindowTarget> terminal;
    std::optional<std::uint32_t> x11Window;
    std::string activationToken;
};

// Where the window steps find what the package ships.
struct WindowStepFiles {
    std::filesystem::path kwinScript;
};

struct WindowStepResult {
    FocusStep step;
    std::optional<std::string> advice; // for the user, when the step needs something of them
};

// Brings the requested window forward with the step of `session`'s desktop.
WindowStepResult bringWindowForward(const DesktopSession& session, const WindowRequest& request,
                                    const WindowStepFiles& files, const sys::Deadline& deadline);

// The window step a session gets and whether it can act now: for a check of
// the host's setup.
struct WindowStepStatus {
    std::string step;   // its name in the log ("sway", "gnome-shell", "x11", ...; "none")
    bool usable = false;
    std::string detail; // why not, or what answered
    std::string advice; // what the user can do about it, when anything
};
WindowStepStatus windowStepStatus(const DesktopSession& session, const WindowStepFiles& files,
                                  const sys::Deadline& deadline);
// The same for the session this process runs in, with the installed files.
WindowStepStatus thisSessionsWindowStep(const sys::Deadline& deadline);

// The shipped files, found from the running host's own location: installed
// (<prefix>/bin -> <prefix>/share/corvalane/...) or in a build tree, which
// has the same layout.
WindowStepFiles installedWindowStepFiles();

// A step that needs the terminal's process, asked without one.
WindowStepResult terminalProcessUnknown(std::string_view step);

} // namespace host
