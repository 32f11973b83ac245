#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "system/Deadline.hpp"
#include "system/UniqueFd.hpp"

namespace sys {

// Requests and replies with a compositor over its local socket. Every send
// and receive ends at the deadline, and a reply longer than its limit is a
// failure, never a larger buffer: what the other end sends cannot hold the
// worker or grow without end. Failures leave their reason in `why()`.
class SocketExchange {
public:
    // Empty (with `why`) when the socket cannot be reached by the deadline.
    static std::optional<SocketExchange> open(std::string_view path, const sys::Deadline& deadline, std::string& why);

    bool send(std::string_view bytes, const sys::Deadline& deadline);
    // Exactly `count` more bytes.
    std::optional<std::string> receive(std::size_t count, const sys::Deadline& deadline);
    // Everything up to the end of the stream, at most `limit` bytes.
    std::optional<std::string> receiveToEnd(std::size_t limit, const sys::Deadline& deadline);
    // One line without its '\n', at most `limit` bytes.
    std::optional<std::string> receiveLine(std::size_t limit, const sys::Deadline& deadline);

    const std::string& why() const noexcept { return why_; }

private:
    explicit SocketExchange(sys::UniqueFd socket) : socket_(std::move(socket)) {}
    // Reads what is there into `pending_`, waiting for it; false at the end
    // of the stream (with `ended_`) or on a failure.
    bool fill(const sys::Deadline& deadline);
    bool fail(std::string why);

    sys::UniqueFd socket_;
    std::string pending_;
    bool ended_ = false;
    std::string why_;
};

} // namespace sys
