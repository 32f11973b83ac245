#include "ValueShapes.hpp"

#include <algorithm>
#include <string>

#include <sys/un.h>
#include <systemd/sd-bus.h>

namespace host {

namespace value_shapes {

bool decimal(std::string_view text, std::size_t maximumDigits)
{
    return !text.empty() && text.size() <= maximumDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool socketPath(std::string_view text)
{
    // Fits sockaddr_un, absolute, printable, no "..": only ever an argument,
    // never interpreted by a shell, but it names a file to connect to.
    if (text.empty() || text.front() != '/' || text.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
    if (text.find("/../") != std::string_view::npos || text.ends_with("/..")) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c != 0x7f; });
}

bool busName(std::string_view text)
{
    return text.size() <= 255 && sd_bus_service_name_is_valid(std::string(text).c_str()) > 0;
}

bool objectPath(std::string_view text)
{
    return text.size() <= 255 && sd_bus_object_path_is_valid(std::string(text).c_str()) > 0;
}

bool localDisplay(std::string_view text)
{
    if (!text.starts_with(':')) return false;
    text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return decimal(text, 5);
    return decimal(text.substr(0, dot), 5) && decimal(text.substr(dot + 1), 3);
}

bool waylandDisplay(std::string_view text)
{
    // A socket name in XDG_RUNTIME_DIR ("wayland-0") or an absolute path.
    if (text.starts_with('/')) return socketPath(text);
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    }) && text != "." && text != "..";
}

} // namespace value_shapes

} // namespace host
