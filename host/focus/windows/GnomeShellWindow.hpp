#pragma once

#include <optional>
#include <string>

#include "CompositorWindows.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on GNOME Shell (Wayland): our window-focus extension,
// running inside the shell, activates the window on our behalf
// (org.corvalane.WindowFocus.Activate on the shell's bus connection).
struct GnomeShellWindowStep {
    FocusStep step;
    // When the extension is not running: what the user does about it, once.
    std::optional<std::string> advice;
};
GnomeShellWindowStep activateGnomeShellWindow(const WindowTarget& target, const sys::Deadline& deadline);

// Whether the extension runs in this session's shell, and if not, why and
// what enables it.
struct GnomeShellExtensionState {
    bool running = false;
    std::string detail;
    std::optional<std::string> advice;
};
GnomeShellExtensionState gnomeShellExtensionState(const sys::Deadline& deadline);

// The extension's UUID for a shell of that major version: the legacy format
// before 45, the module format from 45 on.
std::string gnomeShellExtensionUuid(int shellMajorVersion);

} // namespace host
