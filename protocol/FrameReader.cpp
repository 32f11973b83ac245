#include "FrameReader.hpp"

#include <cerrno>

#include <unistd.h>

namespace {

enum class Read { some, wouldBlock, ended, failed };

Read readInto(int descriptor, std::uint8_t* into, std::size_t count, std::size_t& filled)
{
    for (;;) {
        const ssize_t got = ::read(descriptor, into, count);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            return Read::some;
        }
        if (got == 0) return Read::ended;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::wouldBlock;
        return Read::failed;
    }
}

} // namespace

FrameReader::Progress FrameReader::readFrom(int descriptor)
{
    while (headerFilled_ < header_.size()) {
        switch (readInto(descriptor, header_.data() + headerFilled_, header_.size() - headerFilled_, headerFilled_)) {
        case Read::some: break;
        case Read::wouldBlock: return Progress::incomplete;
        case Read::ended: return Progress::ended;
        case Read::failed: return Progress::failed;
        }
    }
    if (!bodySized_) {
        length_ = CorvalaneProtocol::frameLength(header_);
        if (!CorvalaneProtocol::validFrameLength(length_)) return Progress::invalidLength;
        body_.resize(length_);
        bodySized_ = true;
    }
    while (bodyFilled_ < body_.size()) {
        switch (readInto(descriptor, body_.data() + bodyFilled_, body_.size() - bodyFilled_, bodyFilled_)) {
        case Read::some: break;
        case Read::wouldBlock: return Progress::incomplete;
        case Read::ended: return Progress::ended;
        case Read::failed: return Progress::failed;
        }
    }
    return Progress::complete;
}

Bytes FrameReader::frame() const
{
    Bytes whole(header_.begin(), header_.end());
    whole.insert(whole.end(), body_.begin(), body_.end());
    return whole;
}
