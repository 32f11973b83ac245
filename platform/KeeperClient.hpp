#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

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

// Asks the session's keeper to withdraw what it shows for the host's
// notification `identifier`, and returns how many it withdrew: 0 when no
// keeper runs. Nothing when a keeper could not be asked within `limit`.
// Never starts a keeper. Blocks; call it off the main thread.
std::optional<std::size_t> withdrawThroughKeeper(const std::string& identifier, std::chrono::milliseconds limit);

} // namespace platform
