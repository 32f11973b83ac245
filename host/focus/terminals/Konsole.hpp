#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "TerminalTab.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

// The agent's Konsole session (KONSOLE_DBUS_SERVICE, _WINDOW, _SESSION),
// made the current tab of its window (org.kde.konsole.Window.setCurrentSession
// on the session bus). The session's title then begins its window's.
struct KonsoleSession final : TerminalTab {
    std::string service; // bus name
    std::string window;  // object path
    std::uint32_t session = 0;

    std::string describe() const override;
    std::optional<std::string> focusKey() const override;
    std::optional<TabStep> select(const sys::Deadline& deadline) const override;
    Shown shown(const CompositorWindow& focused, const sys::Deadline& deadline) const override;
    std::function<std::optional<std::string>()> windowTitle(const sys::Deadline& deadline) const override;
};

inline constexpr std::string_view konsoleVariables[] = {"KONSOLE_DBUS_SERVICE", "KONSOLE_DBUS_WINDOW",
                                                        "KONSOLE_DBUS_SESSION"};
std::shared_ptr<const TerminalTab> readKonsoleSession(const EnvironmentLookup& environment);

} // namespace host
