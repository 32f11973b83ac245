#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "TerminalTab.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

// The agent's kitty window (KITTY_WINDOW_ID), focused (and so its tab)
// through kitty's remote control, which works only where the user enabled it
// and kitty listens (KITTY_LISTEN_ON). The kitty window's title is then its
// OS window's.
struct KittyWindow final : TerminalTab {
    std::string id;                      // decimal
    std::optional<std::string> listenOn; // "unix:/path" or "unix:@name"

    std::string describe() const override;
    std::optional<std::string> focusKey() const override;
    std::optional<TabStep> select(const sys::Deadline& deadline) const override;
    Shown shown(const CompositorWindow& focused, const sys::Deadline& deadline) const override;
    std::function<std::optional<std::string>()> windowTitle(const sys::Deadline& deadline) const override;
};

inline constexpr std::string_view kittyVariables[] = {"KITTY_WINDOW_ID", "KITTY_LISTEN_ON"};
std::shared_ptr<const TerminalTab> readKittyWindow(const EnvironmentLookup& environment);

// The title of kitty window `id` in the output of `kitty @ ls`.
std::optional<std::string> kittyWindowTitle(std::string_view listing, std::string_view id);
// Whether kitty window `id` is what its OS window shows (its tab the active
// one, itself the tab's active window) in the output of `kitty @ ls`;
// nothing when the listing does not hold it.
std::optional<bool> kittyWindowShown(std::string_view listing, std::string_view id);

} // namespace host
