#pragma once

#include <optional>
#include <string_view>

namespace protocol {

// How a request ended, as every program of the system tells it. The words
// exist only at the edges: a status frame, the agent's printed line, the
// host's log.
enum class Outcome { delivered, unavailable, failed };

std::string_view toWord(Outcome outcome) noexcept;
// Exactly one of the three words, case and all; nothing otherwise.
std::optional<Outcome> parseOutcome(std::string_view word) noexcept;

} // namespace protocol
