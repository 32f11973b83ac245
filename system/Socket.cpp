#include "system/Socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace sys {

void limitSocket(int socket, std::chrono::milliseconds limit) noexcept
{
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timeval value{};
    value.tv_sec = static_cast<time_t>(whole.count());
    value.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(limit - whole).count());
    (void)::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    (void)::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::optional<PeerCredentials> peerCredentials(int socket) noexcept
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid};
}

bool peerIsThisUser(int socket) noexcept
{
    const std::optional<PeerCredentials> peer = peerCredentials(socket);
    return peer && peer->uid == ::geteuid();
}

} // namespace sys
