#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "TerminalTab.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

// A terminal emulator the host knows: how its process is recognised among an
// agent's ancestors, the application a click is handed to, and how its tab
// is read from the agent's environment.
struct KnownTerminal {
    std::string_view name; // comm, at most 15 bytes, or the executable's base name
    std::optional<std::string_view> applicationID; // a well-known D-Bus name
    // The agent's tab in this terminal, from `variables` of its environment;
    // null when the values are absent or of the wrong shape. Null for a
    // terminal without a tab the host can name.
    std::shared_ptr<const TerminalTab> (*readTab)(const EnvironmentLookup& environment) = nullptr;
    std::span<const std::string_view> variables = {};
    // Its windows can hold several tabs: the window alone does not tell that
    // the user sees the agent's, only the tab's reader can.
    bool tabbed = false;
};

// Every terminal the host knows, in the order their tab steps run.
std::span<const KnownTerminal> knownTerminals();

} // namespace host
