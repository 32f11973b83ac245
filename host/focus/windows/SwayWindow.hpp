#pragma once

#include <string>

#include "CompositorWindows.hpp"
#include "I3Ipc.hpp"
#include "system/SocketExchange.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "system/Deadline.hpp"

namespace host {

// The window step on sway (and i3): over the IPC socket in SWAYSOCK, the
// window tree (GET_TREE), the target's container (chooseListedWindow), then
// `[con_id=N] focus` (RUN_COMMAND).
FocusStep focusSwayWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline);

// One i3-ipc request on `exchange` and its reply's payload, at most `limit`
// bytes; nothing, with `why`, when none came.
std::optional<std::string> swayRequest(sys::SocketExchange& exchange, i3_ipc::MessageType type,
                                       std::string_view payload, std::size_t limit, const sys::Deadline& deadline,
                                       std::string& why);

} // namespace host
