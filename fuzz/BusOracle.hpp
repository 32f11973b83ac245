#pragma once

#include <string_view>

// The judge of what a D-Bus string may hold is sd-bus itself, not our own
// rule: tests and harnesses ask it directly.
namespace bus_oracle {

// True when sd-bus accepts `text` as a string argument. A string with U+0000
// inside counts as refused: sd-bus would silently cut it there.
bool acceptsString(std::string_view text);

} // namespace bus_oracle
