/*
 * Wraps a POSIX descriptor that is either owned or borrowed: only an owning handle closes it, and
 * a move hands over both the descriptor and that duty. Reads and writes restart after EINTR and
 * throw std::system_error on other failures.
 */
#include "FileHandle.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace platform {

FileHandle::FileHandle(int descriptor, bool owning) noexcept : descriptor_(descriptor), owning_(owning) {}

FileHandle::~FileHandle()
{
    if (owning_ && descriptor_ >= 0) ::close(descriptor_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), owning_(std::exchange(other.owning_, false))
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (owning_ && descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        owning_ = std::exchange(other.owning_, false);
    }
    return *this;
}

// Makes one successful read call, so the result may be shorter than count; an empty buffer for a
// nonzero count means end of stream.
std::vector<std::uint8_t> FileHandle::read(std::size_t count)
{
    std::vector<std::uint8_t> buffer(count);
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

void FileHandle::write(std::span<const std::uint8_t> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::write(descriptor_, bytes.data() + written, bytes.size() - written);
        if (put > 0) {
            // A short write moves the offset on: of 10 bytes with 4 taken, the next call gets 6
            // from offset 4.
            written += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            // A zero return sets no errno, so EIO is reported in its place.
            throw std::system_error(put < 0 ? errno : EIO, std::generic_category(), "write");
        }
    }
}

} // namespace platform
