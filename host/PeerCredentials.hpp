#pragma once

#include <optional>

#include <sys/types.h>

// The user id of the process that connected on `socket` (SO_PEERCRED, taken
// at connect time), or nothing when the kernel does not say.
std::optional<uid_t> peerUser(int socket);
