#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "system/Deadline.hpp"
#include "system/UniqueFd.hpp"

namespace sys {

// Limits every blocking receive and send on `socket` to `limit`.
void limitSocket(int socket, std::chrono::milliseconds limit) noexcept;

// Who connected on a Unix `socket` (SO_PEERCRED, taken at connect time), or
// nothing when the kernel does not say.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<PeerCredentials> peerCredentials(int socket) noexcept;
// True when the process at the other end runs as this process's user.
bool peerIsThisUser(int socket) noexcept;

// A non-blocking stream socket connected to the local socket at `path` (a
// leading '@' names an abstract one) before the deadline. A listener with a
// full backlog (one that stopped accepting) is retried until then. On
// failure the descriptor is empty and `why` says what happened.
UniqueFd connectLocal(std::string_view path, const Deadline& deadline, std::string& why);

} // namespace sys
