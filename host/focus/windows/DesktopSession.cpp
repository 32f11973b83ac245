/*
 * Finds the desktop a session runs on from its environment, and gives the detectors helpers to
 * read it. desktopSession() asks the rows of the table in order and takes the first that answers.
 * The environment comes in as a lookup function, so detection does not depend on whose environment
 * it is; desktopSessionVariables() gathers the names the detectors read.
 */
#include "DesktopSession.hpp"

#include <algorithm>
#include <cstdlib>

#include "Desktop.hpp"
#include "host/focus/steps/ValueShapes.hpp"

namespace host {

std::string_view DesktopSession::name() const noexcept
{
    // A session that no row took has no desktop to ask for a name.
    return desktop != nullptr ? desktop->name : "none";
}

DesktopSession desktopSession(const EnvironmentLookup& environment)
{
    for (const Desktop* desktop : knownDesktops())
        if (std::optional<DesktopSession> session = desktop->detect(environment)) {
            session->desktop = desktop;
            return std::move(*session);
        }
    return {};
}

EnvironmentLookup processEnvironment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* found = std::getenv(std::string(name).c_str());
        if (found == nullptr) return std::nullopt;
        return std::string(found);
    };
}

const std::vector<std::string_view>& desktopSessionVariables()
{
    // Built once, on the first call. A name that several desktops read is kept once, at its first
    // place.
    static const std::vector<std::string_view> variables = [] {
        std::vector<std::string_view> names;
        for (const Desktop* desktop : knownDesktops())
            for (const std::string_view name : desktop->variables)
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        return names;
    }();
    return variables;
}

namespace session_environment {

bool wayland(const EnvironmentLookup& environment)
{
    const std::string display = environment("WAYLAND_DISPLAY").value_or("");
    // Either sign is enough. An unset XDG_SESSION_TYPE compares unequal to the text, so it needs
    // no check of its own.
    return value_shapes::waylandDisplay(display) || environment("XDG_SESSION_TYPE") == "wayland";
}

bool namesDesktop(const EnvironmentLookup& environment, std::string_view desktop)
{
    const std::string value = environment("XDG_CURRENT_DESKTOP").value_or("");
    std::string_view list(value);
    while (!list.empty()) {
        // Whole entries are compared: "ubuntu:GNOME" gives "ubuntu" (colon at 6), then "GNOME".
        // The last entry has no colon, so min() turns npos into the list's size.
        const std::size_t colon = std::min(list.find(':'), list.size());
        if (list.substr(0, colon) == desktop) return true;
        // Steps over the colon but not past the end: for a last entry of 5 characters it removes
        // 5, not 6, and the loop stops on the empty list.
        list.remove_prefix(std::min(colon + 1, list.size()));
    }
    return false;
}

} // namespace session_environment

} // namespace host
