/*
 * Turns reads from a non-blocking descriptor into one length-prefixed frame, resuming across
 * calls. readFrom runs fill on the header, sizes the body from the length it announces, then runs
 * fill on the body. The fill counts live in the object, so a call after incomplete goes on at the
 * next missing byte.
 */
#include "FrameReader.hpp"

#include <cerrno>

#include <unistd.h>

namespace {

using Progress = FrameReader::Progress;

// Reads into `buffer` until `filled` reaches `size`; complete once it has.
Progress fill(int descriptor, std::uint8_t* buffer, std::size_t size, std::size_t& filled)
{
    while (filled < size) {
        const ssize_t got = ::read(descriptor, buffer + filled, size - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        // A read of 0 means the end of the stream; it can't come from a zero-size request, since
        // the loop reads only while bytes are missing.
        if (got == 0) return Progress::ended;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::incomplete;
        return Progress::failed;
    }
    return Progress::complete;
}

} // namespace

FrameReader::Progress FrameReader::readFrom(int descriptor)
{
    if (const Progress header = fill(descriptor, header_.data(), header_.size(), headerFilled_);
        header != Progress::complete)
        return header;
    if (!bodySized_) {
        length_ = CorvalaneProtocol::frameLength(header_);
        if (!CorvalaneProtocol::validFrameLength(length_)) return Progress::invalidLength;
        body_.resize(length_);
        bodySized_ = true;
    }
    return fill(descriptor, body_.data(), body_.size(), bodyFilled_);
}

Bytes FrameReader::frame() const
{
    Bytes whole(header_.begin(), header_.end());
    whole.insert(whole.end(), body_.begin(), body_.end());
    return whole;
}
