#pragma once

#include <memory>
#include <string>

#include "DesktopSession.hpp"
#include "WindowFocus.hpp"

namespace host {

// The focus on sway (and i3): the focused container of the window tree
// (GET_TREE, on a connection of its own for each look), followed through a
// subscription to window events whose change is "focus" or "title". Only
// sway's own socket is read: nothing else speaks on it.
std::unique_ptr<FocusSource> openSwayFocus(const DesktopSession& session, const sys::Deadline& connected,
                                           const sys::StopSignal* stop, std::string& why);

} // namespace host
