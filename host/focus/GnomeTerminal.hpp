#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "FocusStep.hpp"
#include "TerminalContext.hpp"
#include "system/Deadline.hpp"

// Selects the agent's tab in GNOME Terminal and presents its window, through
// the terminal's search provider (org.gnome.Shell.SearchProvider2
// ActivateResult with the screen's uuid). The provider is there only while the
// terminal's shell integration setting is on. Its result metas give the tab's
// title, which is then its window's.
TabStep focusGnomeTerminalScreen(const TerminalContext::GnomeTerminalScreen& screen, const sys::Deadline& deadline);

// The uuid that names a screen in the search provider's results, from the
// screen's object path (/org/gnome/Terminal/screen/<uuid with '_' for '-'>).
std::optional<std::string> gnomeTerminalScreenUuid(std::string_view screenPath);
