/*
 * Connects to local (AF_UNIX) sockets under a deadline, identifies the peer, and exchanges
 * messages that may carry one descriptor. A failed connection comes back as an empty UniqueFd with
 * the reason in `why`. Messages travel over SOCK_SEQPACKET pairs, which keep boundaries, so one
 * send answers to one receive. Received descriptors go into UniqueFd before the message is judged,
 * so those of a rejected message are closed.
 */
#include "system/Socket.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace sys {

void limitSocket(int socket, std::chrono::milliseconds limit) noexcept
{
    // The limit is split because tv_usec must stay below one million: 1500 ms becomes 1 s and
    // 500000 us. A limit of zero means no time limit to the kernel.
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
    // The kernel recorded these when the connection or pair was made; they do not follow later
    // changes in the peer.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid};
}

bool peerIsThisUser(int socket) noexcept
{
    const std::optional<PeerCredentials> peer = peerCredentials(socket);
    // Credentials that cannot be read count as another user's.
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
    // The size must stay below sun_path, so that a file path keeps room for its terminating NUL;
    // abstract names share that bound.
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string_view::npos) {
        why = "not a local socket address";
        return {};
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (abstract) address.sun_path[0] = '\0';
    // A file path counts its NUL, already there from the zeroed address: "/run/a" adds 7 to the
    // offset. In an abstract name every counted byte is significant, so "@name" adds just 5, the
    // leading NUL included.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));

    constexpr auto retryAfter = std::chrono::milliseconds(50);
    for (;;) {
        // Non-blocking, so that a full backlog gives EAGAIN at once instead of a wait the deadline
        // cannot end. The socket is returned in that mode. Each attempt gets a new one; the last
        // closes with its scope.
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
            // Becoming writable only means the attempt is over; SO_ERROR tells whether it
            // succeeded.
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
            // No socket file, or one without a listener. Other failures, running out of time
            // included, leave the flag false.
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
    // Blocking, unlike the sockets connectLocal opens, so time limits set on it take effect.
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

std::pair<UniqueFd, UniqueFd> messagePair()
{
    int ends[2];
    // The other end's close still shows as a zero-length read, which receiveMessage reports as
    // `ended`.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Never waits: a full queue gives false like any other failure. A negative `passed` sends no
// descriptor; otherwise the receiver gets a duplicate and the caller keeps its own.
bool sendMessage(int socket, std::span<const std::uint8_t> bytes, int passed) noexcept
{
    iovec part{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    if (passed >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserves: 20 against 24 bytes
        // for one int on a 64-bit system.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
    }
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

ReceivedMessage receiveMessage(int socket, std::size_t limit, bool wait)
{
    ReceivedMessage received;
    // One byte more than allowed tells a message that is too long.
    received.bytes.resize(limit + 1);
    iovec part{received.bytes.data(), received.bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for more than one descriptor, so that extra ones are seen (and
    // closed) rather than cut off.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))]{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        // Close-on-exec is set as the descriptors arrive, so a concurrent fork and exec cannot
        // inherit them.
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    } while (got < 0 && errno == EINTR);
    // Only a caller that did not wait gets `none`; a waiting one whose receive time limit ran out
    // falls through to `ended`.
    if (got < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        received.bytes.clear();
        received.none = true;
        return received;
    }
    std::vector<UniqueFd> passed;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The header's own length comes off first: with 16 bytes of it, a cmsg_len of 24 means two
        // descriptors.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t n = 0; n < count; ++n) {
            int descriptor = -1;
            // Copied bytewise, as CMSG_DATA does not promise alignment for an int.
            std::memcpy(&descriptor, CMSG_DATA(header) + n * sizeof(int), sizeof descriptor);
            passed.emplace_back(descriptor);
        }
    }
    if (got <= 0) {
        // A socket that fails has nothing more to give either.
        received.bytes.clear();
        received.ended = true;
        return received;
    }
    received.bytes.resize(static_cast<std::size_t>(got));
    // With a limit of 4 the buffer holds 5: a 5-byte message fails on its size, and a longer one
    // is cut to 5 and also sets MSG_TRUNC. MSG_CTRUNC means that control data did not fit.
    received.malformed = received.bytes.size() > limit || passed.size() > 1 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    if (!received.malformed && passed.size() == 1) received.passed = std::move(passed.front());
    return received;
}

} // namespace sys
