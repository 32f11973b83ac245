#include "CorvalaneProtocol.hpp"

#include "system/FileHandle.hpp"

std::optional<Bytes> CorvalaneProtocol::readExact(sys::FileHandle& from, std::size_t count)
{
    Bytes buffer;
    buffer.reserve(count);
    while (buffer.size() < count) {
        // Never ask for more than is missing: bytes after this frame stay in the stream.
        Bytes chunk = from.read(count - buffer.size());
        if (chunk.empty()) break;
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    }
    if (buffer.size() == count) return buffer;
    if (buffer.empty()) return std::nullopt;
    throw ProtocolFailure::invalidFrame;
}

std::optional<Message> CorvalaneProtocol::readFrame(sys::FileHandle& from)
{
    std::optional<Bytes> prefix = readExact(from, 4);
    if (!prefix) return std::nullopt;

    const std::uint32_t length = frameLength(std::span<const std::uint8_t, 4>(prefix->data(), 4));
    if (!validFrameLength(length)) throw ProtocolFailure::invalidFrame;

    std::optional<Bytes> body = readExact(from, length);
    if (!body) throw ProtocolFailure::invalidFrame;

    prefix->insert(prefix->end(), body->begin(), body->end());
    return decodeFrame(*prefix);
}

void CorvalaneProtocol::writeFrame(const Message& message, sys::FileHandle& to)
{
    to.write(frame(message));
}
