/*
 * Converts between JSON messages and frames, which are a four-byte big-endian length followed by
 * that many bytes of JSON text. frame() builds one and decodeFrame() takes exactly one apart.
 * Stream readers use frameLength() and validFrameLength() on the prefix alone, to learn how much
 * to read next.
 */
#include "CorvalaneProtocol.hpp"

#include <string>

namespace {

// The reader accepts only an object or an array at the top level; a bare
// scalar is a syntax error of the reader, not of the frame.
Message parseJsonText(std::span<const std::uint8_t> text)
{
    Message parsed = Message::parse(text.begin(), text.end());
    if (!parsed.is_object() && !parsed.is_array())
        throw nlohmann::json::parse_error::create(101, 0, "top-level value is neither an object nor an array", nullptr);
    return parsed;
}

} // namespace

std::uint32_t CorvalaneProtocol::frameLength(std::span<const std::uint8_t, 4> prefix) noexcept
{
    std::uint32_t length = 0;
    // The first byte is the most significant: 00 00 01 02 gives 258.
    for (std::uint8_t byte : prefix) length = (length << 8) | byte;
    return length;
}

bool CorvalaneProtocol::validFrameLength(std::uint32_t length) noexcept
{
    return length >= 1 && length <= static_cast<std::uint32_t>(maximumFrameBytes);
}

Bytes CorvalaneProtocol::frame(const Message& message)
{
    const std::string text = message.dump();
    // The same bounds as validFrameLength(), so a reader never refuses the length written here;
    // they also come before the narrowing to 32 bits.
    if (text.empty() || text.size() > static_cast<std::size_t>(maximumFrameBytes)) throw ProtocolFailure::invalidFrame;

    const auto length = static_cast<std::uint32_t>(text.size());
    Bytes bytes;
    bytes.reserve(4 + text.size());
    bytes.push_back(static_cast<std::uint8_t>(length >> 24));
    bytes.push_back(static_cast<std::uint8_t>(length >> 16));
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

Message CorvalaneProtocol::decodeFrame(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4) throw ProtocolFailure::invalidFrame;
    const std::uint32_t length = frameLength(bytes.first<4>());
    if (!validFrameLength(length)) throw ProtocolFailure::invalidFrame;
    // Exact equality refuses trailing bytes as well as a short body.
    if (bytes.size() != static_cast<std::size_t>(length) + 4) throw ProtocolFailure::invalidFrame;

    Message message = parseJsonText(bytes.subspan(4));
    // An array passes parseJsonText() but is no message, so it ends here as an invalid frame.
    if (!message.is_object()) throw ProtocolFailure::invalidFrame;
    return message;
}
