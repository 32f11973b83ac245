#include "CorvalaneProtocol.hpp"

#include <cstring>
#include <exception>

#include <sys/socket.h>
#include <sys/un.h>

#include "system/FileHandle.hpp"
#include "system/Socket.hpp"
#include "system/UniqueFd.hpp"

using protocol::Outcome;

namespace {

// Reads the reply. When the receive limit runs out the socket is shut down,
// which the host's next write sees at once (EPIPE), and what arrived before
// that is still read: the answer is either read here or known unread there,
// never lost between the two.
std::optional<Bytes> readReply(sys::SocketCalls& calls, int socket, std::size_t count, bool& shut)
{
    sys::FileHandle handle(socket);
    return CorvalaneProtocol::readExact(handle, count, [&calls, socket, &shut] {
        if (shut) return false;
        (void)calls.shutdown(socket, SHUT_RDWR);
        shut = true;
        return true;
    });
}

// A host that hangs up mid-write gives false, never SIGPIPE; so does the
// socket's send time limit.
bool writeAll(int descriptor, const Bytes& bytes) noexcept
{
    std::size_t written = 0;
    return sys::writeAvailable(descriptor, bytes, written) == sys::WriteProgress::done;
}

} // namespace

Outcome CorvalaneProtocol::sendLocalRequest(const Message& request, std::chrono::milliseconds timeout)
{
    return sendLocalRequest(request, timeout, sys::kernelSocketCalls());
}

Outcome CorvalaneProtocol::sendLocalRequest(const Message& request, std::chrono::milliseconds timeout,
                                            sys::SocketCalls& calls)
{
    const sys::UniqueFd socket = calls.open();
    if (!socket) return Outcome::unavailable;
    calls.limit(socket.get(), timeout);

    sockaddr_un address{};
    const std::string path = socketPath();
    if (path.empty() || path.size() + 1 > sizeof address.sun_path) return Outcome::unavailable;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (calls.connect(socket.get(), address, sizeof address) != 0) return Outcome::unavailable;

    try {
        if (!writeAll(socket.get(), frame(request))) return Outcome::failed;

        bool shut = false;
        std::optional<Bytes> header = readReply(calls, socket.get(), 4, shut);
        if (!header) return Outcome::failed;
        const std::uint32_t length = frameLength(std::span<const std::uint8_t, 4>(header->data(), 4));
        if (!validFrameLength(length)) return Outcome::failed;

        std::optional<Bytes> body = readReply(calls, socket.get(), length, shut);
        if (!body) return Outcome::failed;
        header->insert(header->end(), body->begin(), body->end());
        return statusOutcome(decodeFrame(*header)).value_or(Outcome::failed);
    } catch (const std::exception&) {
        // Framing, JSON and socket errors all end the exchange the same way.
        return Outcome::failed;
    }
}
