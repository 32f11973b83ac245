#pragma once

#include <cstdint>
#include <exception>

// The protocol's own error: bytes that are not one well-formed frame, or a
// socket that failed. It carries no text; nothing in the system prints it.
class ProtocolFailure final : public std::exception {
public:
    enum class Case : std::uint8_t { invalidFrame, io };

    static const ProtocolFailure invalidFrame;
    static const ProtocolFailure io;

    explicit ProtocolFailure(Case which) noexcept : case_(which) {}

    constexpr Case which() const noexcept { return case_; }
    constexpr bool operator==(const ProtocolFailure& other) const noexcept { return case_ == other.case_; }
    const char* what() const noexcept override { return "ProtocolFailure"; }

private:
    Case case_;
};

inline const ProtocolFailure ProtocolFailure::invalidFrame{ProtocolFailure::Case::invalidFrame};
inline const ProtocolFailure ProtocolFailure::io{ProtocolFailure::Case::io};
