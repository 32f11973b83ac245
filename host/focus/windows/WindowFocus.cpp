#include "WindowFocus.hpp"

namespace host {

// The default for desktops without X11 windows; others override it.
std::optional<std::string> FocusSource::windowHolding(std::uint32_t, const sys::Deadline&)
{
    return std::nullopt;
}

} // namespace host
