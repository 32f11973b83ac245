// The frame decoder on arbitrary bytes: it accepts exactly one well-framed
// JSON object, refuses everything else with the protocol's or the JSON
// reader's error, and what it accepts survives framing again unchanged.
#include "FuzzSupport.hpp"

#include "protocol/CorvalaneProtocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    Message message;
    try {
        message = CorvalaneProtocol::decodeFrame(bytes);
    } catch (const ProtocolFailure& failure) {
        FUZZ_REQUIRE(failure == ProtocolFailure::invalidFrame);
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0; // not JSON text
    }

    FUZZ_REQUIRE(size >= 5);
    const std::size_t announced = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                                  (std::size_t{data[2]} << 8) | std::size_t{data[3]};
    FUZZ_REQUIRE(announced == size - 4);
    FUZZ_REQUIRE(announced <= static_cast<std::size_t>(CorvalaneProtocol::maximumFrameBytes));
    FUZZ_REQUIRE(message.is_object());

    Bytes again;
    try {
        again = CorvalaneProtocol::frame(message);
    } catch (const ProtocolFailure& failure) {
        // Compact output can still be longer than the input ("1E3" is 1000.0).
        FUZZ_REQUIRE(failure == ProtocolFailure::invalidFrame);
        FUZZ_REQUIRE(message.dump().size() > static_cast<std::size_t>(CorvalaneProtocol::maximumFrameBytes));
        return 0;
    }
    const Message decodedAgain = CorvalaneProtocol::decodeFrame(again);
    FUZZ_REQUIRE(decodedAgain == message);
    FUZZ_REQUIRE(CorvalaneProtocol::frame(decodedAgain) == again);
    return 0;
}
