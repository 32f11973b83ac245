#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// The shape checks of what a step reads from an agent's or a session's
// environment before it talks to it: the terminals' readers (focus/terminals),
// the session's (focus/windows) and the agent's context (agent/).
namespace value_shapes {
bool decimal(std::string_view text, std::size_t maximumDigits = 10);
bool socketPath(std::string_view text);
bool busName(std::string_view text);
bool objectPath(std::string_view text);
bool localDisplay(std::string_view text);
bool waylandDisplay(std::string_view text);
} // namespace value_shapes

} // namespace host
