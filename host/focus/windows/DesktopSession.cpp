#include "DesktopSession.hpp"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

#include "host/focus/steps/ValueShapes.hpp"

namespace host {

namespace {

// One path component: it names a directory under the runtime directory.
bool instanceSignature(std::string_view text)
{
    return !text.empty() && text.size() <= 128 && text != "." && text != ".." &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
           });
}

bool existsAsSocket(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool namesDesktop(std::string_view list, std::string_view desktop)
{
    while (!list.empty()) {
        const std::size_t colon = std::min(list.find(':'), list.size());
        if (list.substr(0, colon) == desktop) return true;
        list.remove_prefix(std::min(colon + 1, list.size()));
    }
    return false;
}

} // namespace

DesktopSession desktopSession(const EnvironmentLookup& environment)
{
    using namespace value_shapes;
    const auto value = [&](std::string_view name) { return environment(name).value_or(""); };
    DesktopSession session;

    if (const std::string sway = value("SWAYSOCK"); socketPath(sway)) {
        session.kind = DesktopSession::Kind::sway;
        session.socket = sway;
        return session;
    }
    if (const std::string signature = value("HYPRLAND_INSTANCE_SIGNATURE"); instanceSignature(signature)) {
        // Since Hyprland 0.40 its sockets are in the runtime directory, before that in /tmp.
        const std::string runtime = value("XDG_RUNTIME_DIR");
        const std::string current = runtime + "/hypr/" + signature + "/.socket.sock";
        const std::string older = "/tmp/hypr/" + signature + "/.socket.sock";
        session.kind = DesktopSession::Kind::hyprland;
        session.socket = runtime.starts_with('/') && socketPath(current) &&
                                 (existsAsSocket(current) || !existsAsSocket(older))
                             ? current
                             : older;
        return session;
    }
    if (const std::string niri = value("NIRI_SOCKET"); socketPath(niri)) {
        session.kind = DesktopSession::Kind::niri;
        session.socket = niri;
        return session;
    }
    const std::string desktops = value("XDG_CURRENT_DESKTOP");
    const bool wayland = waylandDisplay(value("WAYLAND_DISPLAY")) || value("XDG_SESSION_TYPE") == "wayland";
    if (wayland && namesDesktop(desktops, "GNOME")) {
        session.kind = DesktopSession::Kind::gnomeShell;
        return session;
    }
    if (wayland && namesDesktop(desktops, "KDE")) {
        session.kind = DesktopSession::Kind::kwin;
        session.plasmaVersion = value("KDE_SESSION_VERSION") == "6" ? 6 : 5;
        return session;
    }
    if (wayland) {
        session.kind = DesktopSession::Kind::otherWayland;
        return session;
    }
    if (const std::string display = value("DISPLAY"); localDisplay(display)) {
        session.kind = DesktopSession::Kind::x11;
        session.display = display;
    }
    return session;
}

EnvironmentLookup processEnvironment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        const char* found = std::getenv(std::string(name).c_str());
        if (found == nullptr) return std::nullopt;
        return std::string(found);
    };
}

std::string_view windowStepName(DesktopSession::Kind kind)
{
    switch (kind) {
    case DesktopSession::Kind::none: return "none";
    case DesktopSession::Kind::x11: return "x11";
    case DesktopSession::Kind::sway: return "sway";
    case DesktopSession::Kind::hyprland: return "hyprland";
    case DesktopSession::Kind::niri: return "niri";
    case DesktopSession::Kind::gnomeShell: return "gnome-shell";
    case DesktopSession::Kind::kwin: return "kwin";
    case DesktopSession::Kind::otherWayland: return "wayland";
    }
    return "none";
}

} // namespace host
