#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Outcome.hpp"
#include "ProtocolFailure.hpp"
#include "Timing.hpp"

namespace sys {
class FileHandle;
class SocketCalls;
}

// A JSON object; the system's own messages hold only strings and integers.
using Message = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The local notification protocol: its vocabulary, frame codec, validators and
// socket client. Never instantiated; everything is static.
struct CorvalaneProtocol {
    CorvalaneProtocol() = delete;

    // Vocabulary and limits.
    static constexpr std::int64_t version = 1;
    static constexpr std::int64_t maximumFrameBytes = 16384;
    static constexpr std::int64_t maximumTitleCharacters = 120;
    static constexpr std::int64_t maximumVisibleSummaryCharacters = 500;
    static constexpr std::int64_t maximumAttributionCharacters = 240;
    static constexpr std::string_view runtimeEnvironment = "CORVALANE_NOTIFICATION_RUNTIME";
    // True for a JSON number whose value is exactly `version` (1 and 1.0, never true or "1").
    static bool isVersion(const nlohmann::json& value) noexcept;
    // {"version": 1, "operation": operation}, to which a message adds its fields.
    static Message operationMessage(std::string_view operation);
    // The "operation" string of an object whose "version" is exactly 1; nothing otherwise.
    static std::optional<std::string> operationOf(const Message& message);
    static Message statusResponse(protocol::Outcome outcome);
    // The outcome of a status message as a client accepts one: exactly
    // "version" 1 and "status" holding an outcome word. Nothing otherwise.
    static std::optional<protocol::Outcome> statusOutcome(const Message& reply);

    // Frame codec: a 4-byte big-endian body length in 1...maximumFrameBytes, then compact JSON.
    static Bytes frame(const Message& message);
    static Message decodeFrame(std::span<const std::uint8_t> bytes);
    static std::uint32_t frameLength(std::span<const std::uint8_t, 4> prefix) noexcept;
    static bool validFrameLength(std::uint32_t length) noexcept;

    // Stream I/O on a file handle. readFrame consumes exactly one frame and
    // nothing beyond it; it returns nothing when the input ends before a frame.
    static std::optional<Message> readFrame(sys::FileHandle& from);
    static void writeFrame(const Message& message, sys::FileHandle& to);

    // Validators: the accepted string unchanged, or nothing. `value` is the
    // JSON value under a key, or null when the key is absent.
    static std::optional<std::string> validOpaqueID(const nlohmann::json* value);
    static std::optional<std::string> validOpaqueID(std::string_view value);
    static std::optional<std::string> validDisplayText(const nlohmann::json* value,
                                                       std::int64_t maximumCharacters,
                                                       bool allowNewlines);

    // Socket client: one request, one status reply, always an outcome.
    // `timeout` bounds each send and receive. When a receive runs out of
    // time, the socket is shut down before a last read, so
    // a host either finds its answer taken or learns, from its failed write,
    // that nobody heard it.
    static protocol::Outcome sendLocalRequest(const Message& request,
                                              std::chrono::milliseconds timeout = protocol::timing::agentReceiveLimit);
    // The same over `calls` for the socket's system calls (the kernel's above).
    static protocol::Outcome sendLocalRequest(const Message& request, std::chrono::milliseconds timeout,
                                              sys::SocketCalls& calls);

    // Exactly `count` bytes, or nothing when the stream ends before the
    // first; an end after some is a broken frame (ProtocolFailure::invalidFrame).
    // `timedOut` runs when a receive limit runs out; true reads on, false
    // (and no `timedOut`) makes it a read error (std::system_error).
    static std::optional<Bytes> readExact(sys::FileHandle& from, std::size_t count,
                                          const std::function<bool()>& timedOut = {});

    // Where the host listens: the home directory joined with socketRelativePath.
    static constexpr std::string_view socketRelativePath = "Library/Caches/Corvalane/agent-notifications-v1.sock";
    static std::string homeDirectory();
    static std::string socketPath();
    // The same path under any home directory (another machine's, for a forward).
    static std::string socketPathUnder(std::string home);
};
