/*
 * Checks how a session's environment decides which desktop handles its windows, and which socket
 * or display goes with it. The first test feeds whole environments through a lookup callback and
 * compares the name, address and, for Plasma, version that come back. The second runs each known
 * desktop's detection with a callback that records the names it is asked for, and holds them
 * against the variables that desktop declares and against the combined list. No test touches the
 * real environment of the process.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/focus/windows/Desktop.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

namespace {

// Stands in for the process environment with a map. The lookup borrows the map by reference, so
// the map has to live through the call.
DesktopSession sessionOf(const std::map<std::string, std::string, std::less<>>& environment)
{
    return desktopSession([&](std::string_view name) -> std::optional<std::string> {
        // The transparent comparator std::less<> lets find take the string_view directly, without
        // building a string for it.
        const auto found = environment.find(name);
        // An unset variable is nothing, while one set to an empty value is an empty string; the
        // NIRI_SOCKET case below relies on that difference reaching the detection.
        if (found == environment.end()) return std::nullopt;
        return found->second;
    });
}

} // namespace

TEST(DesktopSession, NamesTheWindowStepFromTheSessionsEnvironment)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> environment;
        std::string_view desktop;
        std::string address; // socket or display
        // Compared for kwin cases alone, so the other rows can leave the default in place.
        int plasmaVersion = 5;
    };
    // Most rows set several variables at once, because what matters is which one wins. A
    // compositor's own socket variable goes before WAYLAND_DISPLAY, a desktop named in
    // XDG_CURRENT_DESKTOP before the generic "wayland", and Wayland before DISPLAY. A value of bad
    // shape falls through to the next candidate: with three unusable sockets and DISPLAY ":0", the
    // answer is x11 on ":0".
    const Case cases[] = {
        {"sway, which also sets WAYLAND_DISPLAY and its own XDG_CURRENT_DESKTOP",
         {{"SWAYSOCK", "/run/user/1000/sway-ipc.1000.77.sock"}, {"WAYLAND_DISPLAY", "wayland-1"},
          {"XDG_CURRENT_DESKTOP", "sway"}, {"DISPLAY", ":0"}},
         "sway", "/run/user/1000/sway-ipc.1000.77.sock"},
        {"Hyprland, where no socket exists yet: the runtime directory's",
         {{"HYPRLAND_INSTANCE_SIGNATURE", "v0.41_1712345678_abc"}, {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"WAYLAND_DISPLAY", "wayland-1"}},
         "hyprland", "/run/user/1000/hypr/v0.41_1712345678_abc/.socket.sock"},
        {"Hyprland without a runtime directory: the older place",
         {{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, "hyprland", "/tmp/hypr/abc/.socket.sock"},
        {"niri", {{"NIRI_SOCKET", "/run/user/1000/niri.wayland-1.88.sock"}, {"WAYLAND_DISPLAY", "wayland-1"}},
         "niri", "/run/user/1000/niri.wayland-1.88.sock"},
        {"GNOME on Wayland, in a distribution's list",
         {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "gnome-shell", ""},
        {"GNOME on Wayland told by the session type alone",
         {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}}, "gnome-shell", ""},
        {"GNOME on X11", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":1"}},
         "x11", ":1"},
        {"Plasma 5 on Wayland", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"WAYLAND_DISPLAY", "wayland-0"},
                                 {"KDE_SESSION_VERSION", "5"}},
         "kwin", "", 5},
        {"Plasma 6 on Wayland", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"WAYLAND_DISPLAY", "wayland-0"},
                                 {"KDE_SESSION_VERSION", "6"}},
         "kwin", "", 6},
        {"another Wayland compositor", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "wayland", ""},
        {"X11", {{"DISPLAY", ":0.1"}}, "x11", ":0.1"},
        {"a remote display is not ours to raise windows on", {{"DISPLAY", "otherhost:10.0"}}, "none", ""},
        {"no session", {}, "none", ""},
        {"values that fail their shape are ignored",
         {{"SWAYSOCK", "relative.sock"}, {"HYPRLAND_INSTANCE_SIGNATURE", "../../etc"}, {"NIRI_SOCKET", ""},
          {"DISPLAY", ":0"}},
         "x11", ":0"},
        {"a token of the list, not a part of one", {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback"},
                                                   {"WAYLAND_DISPLAY", "wayland-0"}},
         "wayland", ""},
    };
    for (const Case& c : cases) {
        const DesktopSession session = sessionOf(c.environment);
        EXPECT_EQ(session.name(), c.desktop) << c.what;
        EXPECT_EQ(session.address, c.address) << c.what;
        if (c.desktop == "kwin") {
            EXPECT_EQ(session.version, c.plasmaVersion) << c.what;
        }
    }
}

// An agent's process look copies only the variables the rows declare: a
// detection that reads another would never see it in an agent's session.
TEST(DesktopSession, EveryDetectionAsksOnlyForTheVariablesItsRowDeclares)
{
    // The combined list of names; a variable missing from it would be absent in a copied
    // environment even if the desktop's own row declared it.
    const std::vector<std::string_view>& copied = desktopSessionVariables();
    for (const Desktop* desktop : knownDesktops()) {
        SCOPED_TRACE(std::string(desktop->name));
        // Looking a desktop up by its name has to lead back to the same object, so two rows
        // sharing a name would fail here.
        EXPECT_EQ(desktopNamed(desktop->name), desktop);
        std::vector<std::string> asked;
        // Every question is answered with nothing, so the names recorded are those a detection
        // asks for when no variable is set.
        desktop->detect([&asked](std::string_view name) -> std::optional<std::string> {
            asked.emplace_back(name);
            return std::nullopt;
        });
        // Without a recorded name the loop below would check nothing and still pass.
        EXPECT_FALSE(asked.empty());
        for (const std::string& name : asked) {
            SCOPED_TRACE(name);
            EXPECT_NE(std::find(desktop->variables.begin(), desktop->variables.end(), name), desktop->variables.end());
            EXPECT_NE(std::find(copied.begin(), copied.end(), name), copied.end());
        }
    }
}

} // namespace host
