#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "protocol/KeeperMessages.hpp"

namespace keeper {

// No keeper listens for this session: none holds or knows anything.
struct NoKeeper {};

// One request to the session's keeper and its one answer frame, within
// `limit`. Never starts a keeper. Nothing when a keeper could not be asked.
// Blocks; call it off the main thread.
std::optional<std::variant<NoKeeper, Message>> askKeeper(const Message& request, std::chrono::milliseconds limit);

// Why the session's keeper refused the host's notification `identifier`;
// nothing when it refused nothing of that id or could not be asked.
std::optional<std::string> keeperRefusal(const std::string& identifier, std::chrono::milliseconds limit);

// Whether the session's keeper holds a notification for the host's
// `identifier`; nothing when it could not be asked.
std::optional<bool> keeperHolds(const std::string& identifier, std::chrono::milliseconds limit);

// The activation token of the click on the host's `identifier` that the
// session's keeper is handing to a broker now; nothing when there is none or
// the keeper could not be asked.
std::optional<std::string> keeperClickToken(const std::string& identifier, std::chrono::milliseconds limit);

} // namespace keeper
