/*
 * Moves bytes through a borrowed descriptor, retrying EINTR and picking up after short transfers
 * where a full count is wanted. Both writers go through one helper that keeps a vanished socket
 * peer from raising SIGPIPE, and loop over short writes themselves. They part ways when the
 * descriptor takes no more: the member function throws, while writeAvailable returns a status and
 * leaves the progress in the caller's counter, so that a later call resumes there.
 */
#include "system/FileHandle.hpp"

#include <cerrno>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

namespace sys {

std::vector<std::uint8_t> FileHandle::read(std::size_t count)
{
    std::vector<std::uint8_t> buffer(count);
    // An empty result for a zero count says nothing about the end of the input.
    if (count == 0) return buffer;
    for (;;) {
        ssize_t got = ::read(descriptor_, buffer.data(), count);
        if (got >= 0) {
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

std::size_t FileHandle::readFully(std::span<std::uint8_t> into, const std::function<bool()>& timedOut)
{
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = ::read(descriptor_, into.data() + filled, into.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Bytes already placed stay counted, so reading on resumes behind them.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && timedOut && timedOut()) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

namespace {

// One write of up to `count` bytes: send without SIGPIPE on a socket, write
// on anything else. EINTR is retried.
ssize_t putSome(int descriptor, const std::uint8_t* from, std::size_t count) noexcept
{
    for (;;) {
        ssize_t put = ::send(descriptor, from, count, MSG_NOSIGNAL);
        // send refuses a pipe, file or terminal with ENOTSOCK before taking a byte, so this write
        // repeats nothing.
        if (put < 0 && errno == ENOTSOCK) put = ::write(descriptor, from, count);
        if (put >= 0 || errno != EINTR) return put;
    }
}

} // namespace

WriteProgress writeAvailable(int descriptor, std::span<const std::uint8_t> bytes, std::size_t& written) noexcept
{
    while (written < bytes.size()) {
        const ssize_t put = putSome(descriptor, bytes.data() + written, bytes.size() - written);
        if (put > 0)
            written += static_cast<std::size_t>(put);
        else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return WriteProgress::wouldBlock;
        else
            return WriteProgress::failed;
    }
    return WriteProgress::done;
}

void FileHandle::write(std::span<const std::uint8_t> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = putSome(descriptor_, bytes.data() + written, bytes.size() - written);
        // A zero return sets no errno, so EIO stands in for it.
        if (put <= 0) throw std::system_error(put < 0 ? errno : EIO, std::generic_category(), "write");
        written += static_cast<std::size_t>(put);
    }
}

} // namespace sys
