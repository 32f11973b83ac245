#pragma once

#include <optional>
#include <string>

#include "system/Deadline.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

// Where the session's keeper listens. One keeper serves one session bus, so
// the socket and its lock file are named after the bus address.
struct KeeperPlace {
    std::string busAddress;
    std::string socket;
    std::string lock;
    // What the keeper holds, for the one after it (Record); none when empty.
    std::string record{};
};

// The keeper's place for this process's session bus, in a directory of this
// user that nobody else may enter: $XDG_RUNTIME_DIR/corvalane, else
// /tmp/corvalane-UID, each created 0700 and checked. Nothing when there is no
// bus address or neither directory passes the checks.
std::optional<KeeperPlace> sessionKeeperPlace();

// A blocking connection to the keeper at `place`, made before the deadline: a
// keeper that stopped accepting holds no client past it. Empty on failure,
// with `nobodyListens` when no keeper listens there at all.
sys::UniqueFd connectToKeeper(const KeeperPlace& place, const sys::Deadline& deadline, bool& nobodyListens);

} // namespace keeper
