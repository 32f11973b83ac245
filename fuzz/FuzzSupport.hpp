#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "BusOracle.hpp"

// Shared by every harness: a property check that stays on in release builds
// and a reader that turns the fuzzer's bytes into choices.
namespace fuzzing {

[[noreturn]] inline void fail(const char* property, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
    std::abort();
}

// Consumes the input from the front: small choices first, the rest as data.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    std::uint8_t byte()
    {
        if (bytes_.empty()) return 0;
        const std::uint8_t value = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return value;
    }
    bool flag() { return (byte() & 1) != 0; }
    // A value in first...last, from as many bytes as the range needs.
    std::uint64_t inRange(std::uint64_t first, std::uint64_t last)
    {
        const std::uint64_t span = last - first;
        std::uint64_t value = 0;
        for (std::uint64_t seen = 0; seen < span && !bytes_.empty(); seen = (seen << 8) | 0xFF)
            value = (value << 8) | byte();
        return span == UINT64_MAX ? value : first + value % (span + 1);
    }
    std::string rest()
    {
        std::string text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
        bytes_ = {};
        return text;
    }
    bool empty() const { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace fuzzing

#define FUZZ_REQUIRE(condition)                                                                                    \
    do {                                                                                                           \
        if (!(condition)) ::fuzzing::fail(#condition, __FILE__, __LINE__);                                         \
    } while (false)
