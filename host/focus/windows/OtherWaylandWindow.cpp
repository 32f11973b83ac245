// Any other Wayland compositor: none offers a client a way to raise another
// application's window.
#include "Desktop.hpp"

namespace host {

namespace {

// Asks only whether the session is Wayland, which can hold under sway or niri too, so this row has
// to be tried after those that name a compositor.
std::optional<DesktopSession> detect(const EnvironmentLookup& environment)
{
    if (!session_environment::wayland(environment)) return std::nullopt;
    return DesktopSession{};
}

// Fails at once whatever the request, without contacting anything.
WindowStepResult bringForward(const DesktopSession&, const WindowRequest&, const WindowStepFiles&,
                              const sys::Deadline&)
{
    return {{false, "wayland: this compositor offers no way to raise another application's window; the terminal "
                    "gets the click's activation from the broker"},
            {}};
}

// The `usable` flag keeps its default of false.
WindowStepStatus status(const DesktopSession&, const WindowStepFiles&, const sys::Deadline&)
{
    WindowStepStatus status;
    status.detail = "this Wayland compositor offers no way to raise another application's window";
    status.advice = "a click still reaches the host and selects the agent's tab or pane; a terminal that raises "
                    "itself on activation comes forward";
    return status;
}

} // namespace

// Stops short of the focus opener that the sway and niri rows give, so this row offers no way to
// follow the focus.
extern const Desktop otherWaylandDesktop{"wayland", session_environment::waylandVariables, detect, bringForward, status};

} // namespace host
