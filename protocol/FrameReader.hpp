#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "CorvalaneProtocol.hpp"

// Collects one frame from a non-blocking descriptor as bytes arrive: the
// 4-byte length first, then exactly that many body bytes, never more. The
// body buffer is sized only after the length passed the frame limit, so a
// hostile length costs nothing.
class FrameReader {
public:
    enum class Progress {
        incomplete,    // waiting for more bytes
        complete,      // frame() holds one whole frame
        invalidLength, // announced length is 0 or above the frame limit
        ended,         // the stream ended before the frame was whole
        failed,        // a read error other than EAGAIN/EINTR
    };

    Progress readFrom(int descriptor);

    // Prefix and body of a complete frame, ready for decodeFrame.
    Bytes frame() const;
    std::uint32_t announcedLength() const noexcept { return length_; }
    bool receivedAnything() const noexcept { return headerFilled_ > 0; }

private:
    std::array<std::uint8_t, 4> header_{};
    std::size_t headerFilled_ = 0;
    std::uint32_t length_ = 0;
    Bytes body_;
    std::size_t bodyFilled_ = 0;
    bool bodySized_ = false;
};
