#pragma once

#include <memory>
#include <string>

#include "DesktopSession.hpp"
#include "WindowFocus.hpp"

namespace host {

// The focus on GNOME Shell: our window-focus extension's Focus() (the
// focused window and the normal windows), followed through its FocusChanged
// signal, taken only from the connection that owns org.gnome.Shell. A signal
// from any other peer changes nothing; and the signal carries nothing: the
// focus is always asked of the shell itself.
std::unique_ptr<FocusSource> openGnomeShellFocus(const DesktopSession& session, const sys::Deadline& connected,
                                                 const sys::StopSignal* stop, std::string& why);

} // namespace host
