#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "KeeperPlace.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/KeeperMessages.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

// A notification the keeper showed, until its broker confirms it: the
// channel the keeper waits on, and the host's identifier for it.
struct UnconfirmedShow {
    sys::UniqueFd channel;
    std::string identifier;
};

// Hands `request` to the session's keeper, starting one when none answers,
// and returns its verdict: nothing when the server showed the notification,
// the reason otherwise. Blocks; call it off the main thread. A keeper that
// ends before its verdict is replaced by the next one, asked in its place.
// A shown notification stands only once confirmed: `unconfirmed` then holds
// it, for confirmToKeeper; closed without that, it has the keeper withdraw
// the notification. The request's `bus` is set to the keeper's own.
// `host`: the broker's time to answer by (the wait ends in time to say
// "failed").
std::optional<std::string> showThroughKeeper(protocol::keeper::ShowRequest request,
                                             const protocol::BrokerEnvironment& host, UnconfirmedShow& unconfirmed);

// What a broker can have of the keeper before it has a notification: its
// place, and a connection to it (empty when no keeper listened: none is
// started for it). A keeper lets such a connection wait a while for its
// request (protocol::timing::keeperRequestWait).
struct PreparedKeeper {
    std::optional<KeeperPlace> place;
    sys::UniqueFd connection;
};
// Blocks only as long as a local connect does.
PreparedKeeper prepareKeeper();
// The same, with `prepared`'s place standing for the place found now and
// its connection tried first, unless the keeper has let it go since.
std::optional<std::string> showThroughKeeper(protocol::keeper::ShowRequest request,
                                             const protocol::BrokerEnvironment& host, UnconfirmedShow& unconfirmed,
                                             PreparedKeeper prepared);

// The broker stands behind the notification: its "delivered" is on its way
// to the host. A keeper that ends before it noted that is replaced by the
// next one, which is told. Blocks for at most twice keeperConfirmLimit.
void confirmToKeeper(UnconfirmedShow shown);
// The broker ends without standing behind it. Its keeper withdraws it when
// the channel closes; the next one is told when that keeper has ended.
void abandonToKeeper(UnconfirmedShow shown);

// Asks the session's keeper to withdraw what it shows for the host's
// notification `identifier`, and returns how many it withdrew: 0 when no
// keeper runs. Nothing when a keeper could not be asked within `limit`, or
// when none runs but a killed one left a record of what it held.
// Never starts a keeper. Blocks; call it off the main thread.
std::optional<std::size_t> withdrawThroughKeeper(const std::string& identifier, std::chrono::milliseconds limit);

} // namespace keeper
