#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "TerminalTab.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

// The agent's GNOME Terminal screen (GNOME_TERMINAL_SERVICE, _SCREEN): its
// tab is selected and its window presented through the terminal's search
// provider (org.gnome.Shell.SearchProvider2 ActivateResult with the screen's
// uuid). The provider is there only while the terminal's shell integration
// setting is on. Its result metas give the tab's title, which is then its
// window's.
struct GnomeTerminalScreen final : TerminalTab {
    std::string service; // bus name
    std::string screen;  // object path

    std::string describe() const override;
    std::optional<std::string> focusKey() const override;
    std::optional<TabStep> select(const sys::Deadline& deadline) const override;
    Shown shown(const CompositorWindow& focused, const sys::Deadline& deadline) const override;
    std::function<std::optional<std::string>()> windowTitle(const sys::Deadline& deadline) const override;
};

inline constexpr std::string_view gnomeTerminalVariables[] = {"GNOME_TERMINAL_SERVICE", "GNOME_TERMINAL_SCREEN"};
std::shared_ptr<const TerminalTab> readGnomeTerminalScreen(const EnvironmentLookup& environment);

// The uuid that names a screen in the search provider's results, from the
// screen's object path (/org/gnome/Terminal/screen/<uuid with '_' for '-'>).
std::optional<std::string> gnomeTerminalScreenUuid(std::string_view screenPath);

} // namespace host
