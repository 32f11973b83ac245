/*
 * Moves bytes over one connected, non-blocking Unix stream socket, turning its would-block results
 * into waits bounded by the caller's deadline. `fill` appends what `recv` hands over to
 * `pending_`, and the receive functions cut their answers from the front of it, so bytes read
 * beyond one answer are kept for the next call. The end of the stream is recorded in `ended_`
 * apart from failures, since `receiveToEnd` succeeds on it while `receive` and `receiveLine` fail
 * if it comes before their answer is whole.
 */
#include "SocketExchange.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

#include "system/Socket.hpp"

namespace sys {

std::optional<SocketExchange> SocketExchange::open(std::string_view path, const sys::Deadline& deadline,
                                                   std::string& why)
{
    sys::UniqueFd socket = sys::connectLocal(path, deadline, why);
    if (!socket) return std::nullopt;
    return SocketExchange(std::move(socket));
}

bool SocketExchange::fail(std::string why)
{
    why_ = std::move(why);
    return false;
}

bool SocketExchange::send(std::string_view bytes, const sys::Deadline& deadline)
{
    // A short send drops only what the kernel took: if 3 of 10 bytes go, the next round offers the
    // other 7. Empty input returns true without touching the socket.
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN) return fail(std::string("send: ") + std::strerror(errno));
        const sys::Readiness ready = sys::waitFor(socket_.get(), POLLOUT, deadline);
        if (ready == sys::Readiness::timedOut) return fail("the request was not taken in time");
        if (ready != sys::Readiness::ready) return fail(ready == sys::Readiness::stopped ? "stopped" : "poll failed");
    }
    return true;
}

bool SocketExchange::fill(const sys::Deadline& deadline)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            pending_.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0) {
            ended_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(std::string("receive: ") + std::strerror(errno));
        const sys::Readiness ready = sys::waitFor(socket_.get(), POLLIN, deadline);
        if (ready == sys::Readiness::timedOut) return fail("no answer in time");
        if (ready != sys::Readiness::ready) return fail(ready == sys::Readiness::stopped ? "stopped" : "poll failed");
    }
}

std::optional<std::string> SocketExchange::receive(std::size_t count, const sys::Deadline& deadline)
{
    while (pending_.size() < count) {
        if (!fill(deadline)) {
            // `fill` gives no reason at the end of the stream, so one is set here; after another
            // failure the reason it left stands.
            if (ended_) fail("the answer ended early");
            return std::nullopt;
        }
    }
    std::string taken = pending_.substr(0, count);
    pending_.erase(0, count);
    return taken;
}

std::optional<std::string> SocketExchange::receiveToEnd(std::size_t limit, const sys::Deadline& deadline)
{
    while (!ended_) {
        // Checked before each read, so `pending_` outgrows `limit` by one `fill` (16384 bytes) at
        // most.
        if (pending_.size() > limit) {
            fail("the answer is longer than " + std::to_string(limit) + " bytes");
            return std::nullopt;
        }
        if (!fill(deadline) && !ended_) return std::nullopt;
    }
    // Matters when an earlier call already saw the end: the loop is then skipped and nothing has
    // checked the size yet.
    if (pending_.size() > limit) {
        fail("the answer is longer than " + std::to_string(limit) + " bytes");
        return std::nullopt;
    }
    return std::exchange(pending_, {});
}

std::optional<std::string> SocketExchange::receiveLine(std::size_t limit, const sys::Deadline& deadline)
{
    for (;;) {
        const std::size_t end = pending_.find('\n');
        // `end` is also the line's length, so with a limit of 5 "hello\n" passes. A newline
        // further on means more than `limit` bytes are pending, which the next check refuses.
        if (end != std::string::npos && end <= limit) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (pending_.size() > limit) {
            fail("the answer is longer than " + std::to_string(limit) + " bytes");
            return std::nullopt;
        }
        if (!fill(deadline)) {
            if (ended_) fail("the answer ended before its line did");
            return std::nullopt;
        }
    }
}

} // namespace sys
