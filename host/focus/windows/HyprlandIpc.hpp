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

} // namespace hyprland_ipc

} // namespace host
