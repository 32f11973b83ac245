#pragma once

#include <chrono>

#include "FocusStep.hpp"
#include "TerminalContext.hpp"

// Makes the agent's session the current tab of its Konsole window
// (org.kde.konsole.Window.setCurrentSession on the session bus).
FocusStep focusKonsoleSession(const TerminalContext::KonsoleSession& session, std::chrono::milliseconds bound);
