#include "TerminalApplication.hpp"

#include <cstdlib>
#include <string_view>

#include <systemd/sd-bus.h>

namespace platform {

std::string terminalApplication()
{
    const char* named = std::getenv(terminalApplicationVariable);
    if (named == nullptr) return defaultTerminalApplication;
    const std::string_view name(named);
    // A unique name (":1.5") belongs to one connection, never to an application.
    if (name.empty() || name.size() > 255 || name.front() == ':' || sd_bus_service_name_is_valid(named) <= 0)
        return defaultTerminalApplication;
    return std::string(name);
}

} // namespace platform
