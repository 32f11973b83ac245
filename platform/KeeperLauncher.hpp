#pragma once

#include <chrono>
#include <optional>

#include "UserNotificationCenter.hpp"

namespace platform {

// How long a broker waits for its keeper to report the server's answer. The
// keeper makes at most three server calls of dbus::serverReplyTimeout each.
inline constexpr std::chrono::milliseconds keeperAnswerTimeout{2300};

// Starts a detached keeper for `request` (this executable, in its own session,
// standard streams on /dev/null) and returns its verdict: nothing when the
// server showed the notification, an error otherwise. Blocks; call it off the
// main thread.
std::optional<NotificationError> presentThroughKeeper(const NotificationRequest& request);

} // namespace platform
