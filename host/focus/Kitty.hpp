#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "FocusStep.hpp"
#include "TerminalContext.hpp"
#include "system/Deadline.hpp"

// Focuses the agent's kitty window (and so its tab) through kitty's remote
// control, which works only where the user enabled it and kitty listens. The
// kitty window's title is then its OS window's.
TabStep focusKittyWindow(const TerminalContext::KittyWindow& window, const sys::Deadline& deadline);

// The title of kitty window `id` in the output of `kitty @ ls`.
std::optional<std::string> kittyWindowTitle(std::string_view listing, std::string_view id);
