#include "system/Socket.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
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

UniqueFd connectLocal(std::string_view path, const Deadline& deadline, std::string& why)
{
    bool nobodyListens = false;
    return connectLocal(path, deadline, why, nobodyListens);
}

UniqueFd connectLocal(std::string_view path, const Deadline& deadline, std::string& why, bool& nobodyListens)
{
    nobodyListens = false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const bool abstract = path.starts_with('@');
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string_view::npos) {
        why = "not a local socket address";
        return {};
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (abstract) address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));

    constexpr auto retryAfter = std::chrono::milliseconds(50);
    for (;;) {
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket) {
            why = std::string("socket: ") + std::strerror(errno);
            return {};
        }
        int result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length);
        while (result != 0 && errno == EINTR)
            result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length);
        if (result == 0) return socket;
        if (errno == EINPROGRESS) {
            const Readiness ready = waitFor(socket.get(), POLLOUT, deadline);
            int error = 0;
            socklen_t size = sizeof error;
            if (ready == Readiness::ready && ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                error == 0)
                return socket;
            why = ready == Readiness::timedOut ? "no connection in time"
                : ready == Readiness::stopped  ? "stopped"
                                               : std::string("connect: ") + std::strerror(error != 0 ? error : errno);
            return {};
        }
        if (errno != EAGAIN) {
            nobodyListens = errno == ENOENT || errno == ECONNREFUSED;
            why = std::string("connect: ") + std::strerror(errno);
            return {};
        }
        // The listener's backlog is full: it is not accepting now.
        if (!pause(Deadline::Clock::now() + retryAfter, deadline)) {
            why = deadline.stopped() ? "stopped" : "the socket accepted no connection in time";
            return {};
        }
    }
}

UniqueFd KernelSocketCalls::open()
{
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

int KernelSocketCalls::connect(int socket, const sockaddr_un& address, socklen_t length)
{
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), length);
}

void KernelSocketCalls::limit(int socket, std::chrono::milliseconds limit)
{
    limitSocket(socket, limit);
}

int KernelSocketCalls::shutdown(int socket, int how)
{
    return ::shutdown(socket, how);
}

SocketCalls& kernelSocketCalls() noexcept
{
    static KernelSocketCalls kernel;
    return kernel;
}

} // namespace sys
