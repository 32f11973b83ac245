#pragma once

#include "FocusStep.hpp"
#include "TerminalContext.hpp"
#include "system/Deadline.hpp"

// Makes the agent's session the current tab of its Konsole window
// (org.kde.konsole.Window.setCurrentSession on the session bus). The
// session's title then begins its window's.
TabStep focusKonsoleSession(const TerminalContext::KonsoleSession& session, const sys::Deadline& deadline);
