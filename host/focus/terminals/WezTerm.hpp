#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "TerminalTab.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

// The agent's WezTerm pane (WEZTERM_PANE). Named in the log only: the host
// has no step that selects it.
struct WezTermPane final : TerminalTab {
    std::string pane; // decimal

    std::string describe() const override;
    std::optional<std::string> focusKey() const override;
    std::optional<TabStep> select(const sys::Deadline& deadline) const override;
};

inline constexpr std::string_view wezTermVariables[] = {"WEZTERM_PANE"};
std::shared_ptr<const TerminalTab> readWezTermPane(const EnvironmentLookup& environment);

} // namespace host
