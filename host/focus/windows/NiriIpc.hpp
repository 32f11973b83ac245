#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CompositorWindows.hpp"

namespace host {

// niri's IPC socket ($NIRI_SOCKET): a request is one line of JSON, and each
// is answered with one line, {"Ok": ...} or {"Err": "..."}.
namespace niri_ipc {

// The request line listing the windows.
std::string windowsRequest();
// The request line focusing a window, as windows() names it.
std::string focusRequest(const CompositorWindow& window);

// The windows in a reply to windowsRequest() (at most
// compositorLimits::windows), or why there are none.
std::variant<std::vector<CompositorWindow>, std::string> windows(std::string_view reply);

// A reply to an action: nothing when it was handled, else why not.
std::optional<std::string> actionFailure(std::string_view reply);

// The request lines for the focused window and for the event stream.
std::string focusedWindowRequest();
std::string eventStreamRequest();
// The window in a reply to focusedWindowRequest() (nothing inside when no
// window has the focus), or why there is none.
std::variant<std::optional<CompositorWindow>, std::string> focusedWindow(std::string_view reply);
// One line of the event stream: whether it moves the focus or may retitle a
// window (WindowFocusChanged, WindowOpenedOrChanged, WindowsChanged).
bool focusOrTitleEvent(std::string_view line);

} // namespace niri_ipc

} // namespace host
