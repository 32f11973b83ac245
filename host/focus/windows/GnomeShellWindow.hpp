#pragma once

#include <optional>
#include <string>

#include "CompositorWindows.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on GNOME Shell (Wayland): our window-focus extension,
// running inside the shell, activates the window on our behalf
// (org.corvalane.WindowFocus.Activate on the shell's bus connection). The
// click's activation token, when one came, is handed to the extension after
// that, to end the startup sequence the shell opened for it
// (CompleteStartup): nothing else would, and until it times out the shell
// shows a busy cursor and may not hear the next banner's click.
struct GnomeShellWindowStep {
    FocusStep step;
    // When the extension is not running: what the user does about it, once.
    std::optional<std::string> advice;
};
GnomeShellWindowStep activateGnomeShellWindow(const WindowTarget& target, const std::string& activationToken,
                                              const sys::Deadline& deadline);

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
