#pragma once

#include <chrono>
#include <optional>

#include "UserNotificationCenter.hpp"

namespace platform {

// Hands `request` to the session's keeper, starting one when none answers,
// and returns its verdict: nothing when the server showed the notification,
// an error otherwise. Blocks; call it off the main thread.
std::optional<NotificationError> presentThroughKeeper(const NotificationRequest& request);

} // namespace platform
