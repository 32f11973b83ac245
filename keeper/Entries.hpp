#pragma once

#include <optional>

#include "protocol/KeeperMessages.hpp"

// The entries of the broker's executable that the keeper starts it as
// (KeeperProcess): the keeper itself, and the broker for a click.
namespace keeper {

// The click a keeper hands the broker it starts, on descriptor 3; nothing
// when the process was not started that way or the click did not come whole.
// The descriptor stays open until the process ends: its end tells the keeper
// that the click has been handled.
std::optional<protocol::keeper::ClickResponse> receiveClick();

// The session's notification keeper, started by a broker with the socket it
// bound and the lock it holds. Serves until the keeper ends, then ends the
// process; started any other way, it ends at once.
[[noreturn]] void keepNotifications();

} // namespace keeper
