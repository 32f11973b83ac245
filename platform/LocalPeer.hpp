#pragma once

namespace platform {

// True when the process at the other end of the Unix socket runs as this
// user (SO_PEERCRED, taken at connect time).
bool peerIsThisUser(int socket);

} // namespace platform
