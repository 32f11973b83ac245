#include "Desktop.hpp"

#include <algorithm>
#include <array>

namespace host {

// Each defined in its window step's file.
extern const Desktop swayDesktop;
extern const Desktop hyprlandDesktop;
extern const Desktop niriDesktop;
extern const Desktop gnomeShellDesktop;
extern const Desktop kwinDesktop;
extern const Desktop otherWaylandDesktop;
extern const Desktop x11Desktop;

namespace {

// In the order of detection: a compositor's own socket names it whatever
// else the session sets (sway also sets WAYLAND_DISPLAY and, under
// Xwayland, DISPLAY); then the Wayland desktops told by name, any other
// Wayland compositor, and last X11.
const std::array desktops{
    &swayDesktop, &hyprlandDesktop, &niriDesktop, &gnomeShellDesktop, &kwinDesktop, &otherWaylandDesktop, &x11Desktop,
};

} // namespace

std::span<const Desktop* const> knownDesktops()
{
    return desktops;
}

const Desktop* desktopNamed(std::string_view name)
{
    const auto found =
        std::find_if(desktops.begin(), desktops.end(), [name](const Desktop* desktop) { return desktop->name == name; });
    return found == desktops.end() ? nullptr : *found;
}

} // namespace host
