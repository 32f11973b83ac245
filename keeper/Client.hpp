#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "protocol/BrokerHandOver.hpp"
#include "protocol/KeeperMessages.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

// Hands `request` to the session's keeper, starting one when none answers,
// and returns its verdict: nothing when the server showed the notification,
// the reason otherwise. Blocks; call it off the main thread. A shown
// notification stands only once confirmed: `unconfirmed` is then the channel
// the keeper waits on, for confirmToKeeper; closed without that, it has the
// keeper withdraw the notification. The request's `bus` is set to the
// keeper's own.
// `host`: the broker's time to answer by (the wait ends in time to say
// "failed").
std::optional<std::string> showThroughKeeper(protocol::keeper::ShowRequest request,
                                             const protocol::BrokerEnvironment& host, sys::UniqueFd& unconfirmed);

// The broker stands behind the notification whose channel this is: its
// "delivered" is on its way to the host. False when the keeper is gone.
bool confirmToKeeper(sys::UniqueFd channel);

// Asks the session's keeper to withdraw what it shows for the host's
// notification `identifier`, and returns how many it withdrew: 0 when no
// keeper runs. Nothing when a keeper could not be asked within `limit`.
// Never starts a keeper. Blocks; call it off the main thread.
std::optional<std::size_t> withdrawThroughKeeper(const std::string& identifier, std::chrono::milliseconds limit);

} // namespace keeper
