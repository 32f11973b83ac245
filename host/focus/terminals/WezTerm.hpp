#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "TerminalTab.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

// The agent's WezTerm pane (WEZTERM_PANE), and the GUI's socket
// (WEZTERM_UNIX_SOCKET) when it is named. The host has no step that selects
// it; whether it is shown comes from `wezterm cli list-clients`.
struct WezTermPane final : TerminalTab {
    std::string pane;                  // decimal
    std::optional<std::string> socket; // absolute

    std::string describe() const override;
    std::optional<std::string> focusKey() const override;
    std::optional<TabStep> select(const sys::Deadline& deadline) const override;
    Shown shown(const CompositorWindow& focused, const sys::Deadline& deadline) const override;
};

inline constexpr std::string_view wezTermVariables[] = {"WEZTERM_PANE", "WEZTERM_UNIX_SOCKET"};
std::shared_ptr<const TerminalTab> readWezTermPane(const EnvironmentLookup& environment);

// Whether a client of `wezterm cli list-clients --format json` has pane
// `pane` focused (its window's active tab, that tab's active pane); nothing
// when the reply is not a client list.
std::optional<bool> wezTermPaneFocused(std::string_view listing, std::string_view pane);

} // namespace host
