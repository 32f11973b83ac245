#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "system/UniqueFd.hpp"

namespace sys {

// A view of an open descriptor with the two primitives every blocking reader
// and writer relies on. It never owns the descriptor: a UniqueFd does, and
// outlives the view. Failures throw std::system_error carrying errno; EINTR is
// retried inside each primitive.
class FileHandle {
public:
    explicit FileHandle(int descriptor) noexcept : descriptor_(descriptor) {}
    explicit FileHandle(const UniqueFd& owner) noexcept : descriptor_(owner.get()) {}

    static FileHandle standardOutput() noexcept { return FileHandle(1); }

    // Between 1 and `count` bytes, or none once the input has ended.
    std::vector<std::uint8_t> read(std::size_t count);
    // Reads until `into` is full or the input ends, and gives how many bytes
    // came. When a receive time limit runs out, `timedOut` decides: true reads
    // on, false (or no `timedOut`) is a failure like any other.
    std::size_t readFully(std::span<std::uint8_t> into, const std::function<bool()>& timedOut = {});
    // All of `bytes`, or a failure; a short write continues where it stopped.
    // On a socket a peer that hung up gives EPIPE, never SIGPIPE.
    void write(std::span<const std::uint8_t> bytes);

    int descriptor() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

enum class WriteProgress {
    done,       // every byte is written
    wouldBlock, // the descriptor takes no more now (or its send time limit passed)
    failed,     // the other end is gone, or another error
};

// Writes what `descriptor` takes now of `bytes`, from `written` on, and
// advances `written`; for non-blocking descriptors and sockets with a send
// time limit. EINTR is retried; on a socket a peer that hung up gives
// `failed`, never SIGPIPE.
WriteProgress writeAvailable(int descriptor, std::span<const std::uint8_t> bytes, std::size_t& written) noexcept;

} // namespace sys
