#pragma once

#include <string>

namespace platform {

inline constexpr const char* defaultTerminalApplication = "org.gnome.Terminal";
// The variable through which the host names the agent's terminal for one notification.
inline constexpr const char* terminalApplicationVariable = "CORVALANE_TERMINAL_APPLICATION";

// The application id (a well-known D-Bus name) of the terminal that a click
// hands activation to: the one the host named in this process's environment
// when it is a valid well-known name, else the default.
std::string terminalApplication();

} // namespace platform
