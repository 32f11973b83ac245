#pragma once

#include <chrono>

#include "FocusStep.hpp"
#include "TerminalContext.hpp"

// Focuses the agent's kitty window (and so its tab) through kitty's remote
// control, which works only where the user enabled it and kitty listens.
FocusStep focusKittyWindow(const TerminalContext::KittyWindow& window, std::chrono::milliseconds bound);
