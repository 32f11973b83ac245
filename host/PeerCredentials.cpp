/*
 * Asks the kernel who is at the other end of a connected Unix socket.
 */
#include "PeerCredentials.hpp"

#include <sys/socket.h>

std::optional<PeerCredentials> peerCredentials(int socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A short answer could leave the uid at its initial 0, which is root, so it counts as none.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid};
}

std::optional<uid_t> peerUser(int socket)
{
    const std::optional<PeerCredentials> peer = peerCredentials(socket);
    if (!peer) return std::nullopt;
    return peer->uid;
}
