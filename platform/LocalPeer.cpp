/*
 * Compares the peer's kernel-reported user ID with this process's effective one; a failed or short
 * lookup yields false.
 */
#include "LocalPeer.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool peerIsThisUser(int socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
           credentials.uid == ::geteuid();
}

} // namespace platform
