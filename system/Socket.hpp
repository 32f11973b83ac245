#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include "system/Deadline.hpp"
#include "system/UniqueFd.hpp"

namespace sys {

// Limits every blocking receive and send on `socket` to `limit`.
void limitSocket(int socket, std::chrono::milliseconds limit) noexcept;

// Who connected on a Unix `socket` (SO_PEERCRED, taken at connect time), or
// nothing when the kernel does not say.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<PeerCredentials> peerCredentials(int socket) noexcept;
// True when the process at the other end runs as this process's user.
bool peerIsThisUser(int socket) noexcept;

// A non-blocking stream socket connected to the local socket at `path` (a
// leading '@' names an abstract one) before the deadline. A listener with a
// full backlog (one that stopped accepting) is retried until then. On
// failure the descriptor is empty and `why` says what happened.
UniqueFd connectLocal(std::string_view path, const Deadline& deadline, std::string& why);
// The same, and `nobodyListens` tells a socket nobody listens on (none at
// `path`, or refused) from one that did not take the connection in time.
UniqueFd connectLocal(std::string_view path, const Deadline& deadline, std::string& why, bool& nobodyListens);

// Two connected, close-on-exec Unix sockets that keep message boundaries
// (SOCK_SEQPACKET): one message per send, and a descriptor passed with it
// arrives with it. Throws std::system_error when none can be had.
std::pair<UniqueFd, UniqueFd> messagePair();

// Sends one message on such a socket, with `passed` (unless -1) as a copy
// of that descriptor beside it, without blocking and without SIGPIPE. True
// when the message went whole; false when the other end is gone or full.
bool sendMessage(int socket, std::span<const std::uint8_t> bytes, int passed = -1) noexcept;

// One message from such a socket, waiting for it unless `wait` is false
// (then `none` when there is none yet). `ended` when the other end closed (or
// the socket failed) with nothing more to read. A message longer than
// `limit` bytes, or one that came with more than one descriptor, is
// `malformed`; whatever descriptors came with it are closed then. The one
// passed is close-on-exec.
// Sending on a socket whose other end has closed throws away what waits to
// be read on it (the kernel's way with a dead peer): a receiver that also
// sends takes what waits first.
struct ReceivedMessage {
    std::vector<std::uint8_t> bytes;
    UniqueFd passed;
    bool ended = false;
    bool malformed = false;
    bool none = false;
};
ReceivedMessage receiveMessage(int socket, std::size_t limit, bool wait = true);

// The system calls of a client on a local stream socket, behind an interface:
// the kernel's implementation is the one programs use, and a test stands its
// own in front of it to fault or watch the client. Each call reports as the
// system call does (-1 and errno).
class SocketCalls {
public:
    virtual ~SocketCalls() = default;
    // A blocking, close-on-exec AF_UNIX stream socket, or an empty one.
    virtual UniqueFd open() = 0;
    virtual int connect(int socket, const sockaddr_un& address, socklen_t length) = 0;
    // Limits every blocking receive and send on `socket` (limitSocket).
    virtual void limit(int socket, std::chrono::milliseconds limit) = 0;
    virtual int shutdown(int socket, int how) = 0;
};

// The kernel's: the calls themselves.
class KernelSocketCalls : public SocketCalls {
public:
    UniqueFd open() override;
    int connect(int socket, const sockaddr_un& address, socklen_t length) override;
    void limit(int socket, std::chrono::milliseconds limit) override;
    int shutdown(int socket, int how) override;
};

// One for the whole process; it holds no state.
SocketCalls& kernelSocketCalls() noexcept;

} // namespace sys
