/*
 * Moves whole frames over a file handle, leaving the format itself to the codec. A read takes the
 * prefix first, checks its length, then fetches the body and decodes both together.
 */
#include "CorvalaneProtocol.hpp"

#include "system/FileHandle.hpp"

std::optional<Bytes> CorvalaneProtocol::readExact(sys::FileHandle& from, std::size_t count,
                                                  const std::function<bool()>& timedOut)
{
    // Never asks for more than is missing: bytes after this frame stay in the stream.
    Bytes buffer(count, 0);
    const std::size_t got = from.readFully(buffer, timedOut);
    if (got == count) return buffer;
    // Nothing read at all is a clean end between frames; a partial read is a broken frame.
    if (got == 0) return std::nullopt;
    throw ProtocolFailure::invalidFrame;
}

std::optional<Message> CorvalaneProtocol::readFrame(sys::FileHandle& from)
{
    std::optional<Bytes> prefix = readExact(from, 4);
    if (!prefix) return std::nullopt;

    const std::uint32_t length = frameLength(std::span<const std::uint8_t, 4>(prefix->data(), 4));
    if (!validFrameLength(length)) throw ProtocolFailure::invalidFrame;

    std::optional<Bytes> body = readExact(from, length);
    // Here even a clean end is an error, because the prefix promised at least one byte.
    if (!body) throw ProtocolFailure::invalidFrame;

    prefix->insert(prefix->end(), body->begin(), body->end());
    return decodeFrame(*prefix);
}

void CorvalaneProtocol::writeFrame(const Message& message, sys::FileHandle& to)
{
    to.write(frame(message));
}
