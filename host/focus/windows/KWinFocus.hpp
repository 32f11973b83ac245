#pragma once

#include <memory>
#include <string>

#include "DesktopSession.hpp"
#include "WindowFocus.hpp"

namespace host {

// The focus on KDE Plasma: a KWin script (follow-focus.js, beside the click's
// script), loaded while the source is open and unloaded when it ends,
// reports the active window and the normal windows on workspace.windowActivated
// (Plasma 5: clientActivated) and on the active window's captionChanged, by a
// call to this connection. Only KWin's own connection is heard: a call from
// any other peer changes nothing.
std::unique_ptr<FocusSource> openKWinFocus(const DesktopSession& session, const sys::Deadline& connected,
                                           const sys::StopSignal* stop, std::string& why);

// A report's JSON, {active, windows: [[id, pid, caption], ...]}, read within
// bounds into a look; nothing when it is not one.
std::optional<FocusLook> kwinFocusReport(std::string_view report);

} // namespace host
