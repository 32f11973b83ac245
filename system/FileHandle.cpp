#include "system/FileHandle.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace sys {

FileHandle::FileHandle(int descriptor, bool owning) noexcept
    : descriptor_(descriptor), owned_(owning ? descriptor : -1)
{
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), owned_(std::move(other.owned_))
{
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        owned_ = std::move(other.owned_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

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
    bool socket = true;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::uint8_t* from = bytes.data() + written;
        const std::size_t left = bytes.size() - written;
        ssize_t put = socket ? ::send(descriptor_, from, left, MSG_NOSIGNAL) : ::write(descriptor_, from, left);
        if (put < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (put > 0) {
            written += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            throw std::system_error(put < 0 ? errno : EIO, std::generic_category(), "write");
        }
    }
}

} // namespace sys
