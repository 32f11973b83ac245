#pragma once

#include <chrono>
#include <optional>

#include <sys/types.h>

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

} // namespace sys
