#pragma once

#include <memory>
#include <string>

#include "DesktopSession.hpp"
#include "WindowFocus.hpp"

namespace host {

// The focus on X11: the root window's _NET_ACTIVE_WINDOW, followed through
// its PropertyNotify events, and the active window's title (_NET_WM_NAME,
// which a tabbed terminal sets to its active tab's), followed the same way.
std::unique_ptr<FocusSource> openX11Focus(const DesktopSession& session, const sys::Deadline& connected,
                                          const sys::StopSignal* stop, std::string& why);

} // namespace host
