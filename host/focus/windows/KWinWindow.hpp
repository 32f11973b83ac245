#pragma once

#include <filesystem>

#include "CompositorWindows.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on KDE Plasma (KWin 5.27 and 6): a KWin script, loaded over
// D-Bus for this one click and unloaded after, activates the target's window
// and reports back to this connection. `script` is the shipped script
// (desktop/kwin/activate-window.js as installed); `plasmaVersion` says where
// KWin 5 and 6 put a loaded script (either is tried).
FocusStep activateKWinWindow(const WindowTarget& target, int plasmaVersion, const std::filesystem::path& script,
                             const sys::Deadline& deadline);

// The script as loaded: the target, where to report, then the shipped text.
std::string kwinScriptFor(const WindowTarget& target, const std::string& title, const std::string& replyService,
                          const std::string& scriptText);

} // namespace host
