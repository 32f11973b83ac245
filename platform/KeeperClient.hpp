#pragma once

#include <chrono>
#include <optional>

#include "UserNotificationCenter.hpp"

namespace platform {

// How long a broker waits for the keeper to report the server's answer,
// starting the keeper included: a host must be able to answer its agent
// within the agent's 3 s limit.
inline constexpr std::chrono::milliseconds keeperAnswerTimeout{2300};

// Hands `request` to the session's keeper, starting one when none answers,
// and returns its verdict: nothing when the server showed the notification,
// an error otherwise. Blocks; call it off the main thread.
std::optional<NotificationError> presentThroughKeeper(const NotificationRequest& request);

} // namespace platform
