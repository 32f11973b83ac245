#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CompositorWindows.hpp"

namespace host {

// Hyprland's request socket ($XDG_RUNTIME_DIR/hypr/<instance>/.socket.sock):
// one request per connection ("j/clients", "dispatch focuswindow ..."), one
// reply, then the end of the stream.
namespace hyprland_ipc {

inline constexpr std::string_view listClients = "j/clients";

// The mapped windows in a "j/clients" reply (at most compositorLimits::windows;
// their id is the address), or nothing when it is not a client list.
std::optional<std::vector<CompositorWindow>> clients(std::string_view reply);

// "dispatch focuswindow address:0x...": the window as clients() names it.
// Nothing for an id that is not an address (it would steer the command).
std::optional<std::string> focusRequest(const CompositorWindow& window);

// "dispatch focuswindow pid:N", for when the list cannot be read.
std::string focusProcessRequest(pid_t pid);

// A dispatch's reply: nothing when it was done ("ok"), else why not.
std::optional<std::string> dispatchFailure(std::string_view reply);

inline constexpr std::string_view activeWindow = "j/activewindow";
// The window in a "j/activewindow" reply (nothing inside when no window has
// the focus: an empty object), or nothing when it is not such a reply.
std::optional<std::optional<CompositorWindow>> activeWindowIn(std::string_view reply);

// One line of the event socket (.socket2.sock), "EVENT>>DATA": whether it
// moves the focus or retitles a window (activewindow, activewindowv2,
// windowtitle, windowtitlev2).
bool focusOrTitleEvent(std::string_view line);

} // namespace hyprland_ipc

} // namespace host
