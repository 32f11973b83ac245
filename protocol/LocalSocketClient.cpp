#include "CorvalaneProtocol.hpp"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "system/UniqueFd.hpp"

namespace {

using Clock = std::chrono::steady_clock;

timeval toTimeval(Clock::duration left) noexcept
{
    const auto micros = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 1);
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(micros / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return limit;
}

// Reads the reply, all of it before `deadline`. When the time is up the
// socket is shut down, which the host's next write sees at once (EPIPE), and
// what arrived before that is still read: the answer is either read here or
// known unread there, never lost between the two.
class ReplyReader {
public:
    ReplyReader(int socket, Clock::time_point deadline) noexcept : socket_(socket), deadline_(deadline) {}

    std::optional<Bytes> readExact(std::size_t count)
    {
        if (!shut_) {
            const Clock::duration left = deadline_ - Clock::now();
            if (left > Clock::duration::zero()) {
                const timeval limit = toTimeval(left);
                (void)::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            } else {
                shutDown();
            }
        }
        return CorvalaneProtocol::readExact(socket_, count, [this] {
            if (shut_) return false;
            shutDown();
            return true;
        });
    }

private:
    void shutDown() noexcept
    {
        (void)::shutdown(socket_, SHUT_RDWR);
        shut_ = true;
    }

    int socket_;
    Clock::time_point deadline_;
    bool shut_ = false;
};

// MSG_NOSIGNAL: a host that hangs up mid-write gives EPIPE, never SIGPIPE.
bool writeAll(int descriptor, const Bytes& bytes) noexcept
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::send(descriptor, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Bytes> CorvalaneProtocol::readExact(int from, std::size_t count, const std::function<bool()>& timedOut)
{
    Bytes buffer(count, 0);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(from, buffer.data() + filled, count - filled);
        if (got == 0) return std::nullopt;
        if (got < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && timedOut && timedOut()) continue;
            throw ProtocolFailure::io;
        }
        filled += static_cast<std::size_t>(got);
    }
    return buffer;
}

std::string CorvalaneProtocol::sendLocalRequest(const Message& request, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    sys::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return "unavailable";

    const timeval limit = toTimeval(deadline - Clock::now());
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    sockaddr_un address{};
    const std::string path = socketPath();
    if (path.empty() || path.size() + 1 > sizeof address.sun_path) return "unavailable";
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return "unavailable";

    try {
        if (!writeAll(socket.get(), frame(request))) return "failed";

        ReplyReader reply(socket.get(), deadline);
        std::optional<Bytes> header = reply.readExact(4);
        if (!header) return "failed";
        const std::uint32_t length = frameLength(std::span<const std::uint8_t, 4>(header->data(), 4));
        if (!validFrameLength(length)) return "failed";

        std::optional<Bytes> body = reply.readExact(length);
        if (!body) return "failed";
        header->insert(header->end(), body->begin(), body->end());
        return statusOutcome(decodeFrame(*header)).value_or("failed");
    } catch (...) {
        // Framing, JSON and socket errors all end the exchange the same way.
        return "failed";
    }
}
