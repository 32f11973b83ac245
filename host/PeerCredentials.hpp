#pragma once

#include <optional>

#include <sys/types.h>

// Who connected on `socket` (SO_PEERCRED, taken at connect time), or nothing
// when the kernel does not say.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<PeerCredentials> peerCredentials(int socket);

// The user id alone.
std::optional<uid_t> peerUser(int socket);
