#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/UserNotificationCenter.hpp"

// Calls to the desktop's notification server (freedesktop Desktop
// Notifications) at org.freedesktop.Notifications on the session bus.
namespace platform::dbus {

inline constexpr const char* notificationsService = "org.freedesktop.Notifications";
inline constexpr const char* notificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* notificationsInterface = "org.freedesktop.Notifications";

// Servers' per-application rules (dunst, mako) match this name.
inline constexpr const char* applicationName = "Corvalane";
// The installed desktop entry (<id>.desktop) that names the application to the
// desktop: its settings list it, and GNOME Shell reads it on a click. Sent as
// the "desktop-entry" hint. Set in the top-level CMakeLists.txt, which names the
// installed files after it.
inline constexpr const char* desktopEntryID = CORVALANE_DESKTOP_ID;
// The themed icon installed under that same name.
inline constexpr const char* applicationIcon = desktopEntryID;
// The label a server may draw for the click on the notification's body.
inline constexpr const char* defaultActionLabel = "Open";
// The themed sound that stands for the default notification sound.
inline constexpr const char* defaultSoundName = "message-new-instant";
// Vendor hint carrying the thread identifier, so a server can group by it.
inline constexpr const char* threadHint = "x-corvalane-thread";

// How long one call may wait for the server's reply. A broker must answer its
// host within the agent's 3 s receive limit, and showing a notification takes
// up to three calls in a row (capabilities, server name, Notify).
inline constexpr std::chrono::milliseconds serverReplyTimeout{700};
// The settings probe may be the call that makes the bus start a server on
// demand; it waits long enough for that.
inline constexpr std::chrono::milliseconds serverStartTimeout{5000};

// True when a server answers GetServerInformation; this also starts a server
// that the bus can activate.
bool serverAnswers(sd_bus* bus, std::chrono::milliseconds timeout = serverReplyTimeout);

// The server's name from GetServerInformation, empty when it does not answer.
std::string serverName(sd_bus* bus);

// The server's capabilities, or nothing when the call fails.
std::optional<std::vector<std::string>> capabilities(sd_bus* bus);

// Whether the server reads the body as markup: it lists "body-markup", or it
// is dunst, which in its default configuration parses the body as markup
// without listing the capability. Unknown counts as markup: escaped text
// shows an entity at worst, while markup sent as text can lose words.
bool readsBodyMarkup(sd_bus* bus);

// The body as sent: the visible summary, then the attribution as its last
// line, so that the message comes first where a server cuts or joins lines;
// markup characters escaped when the server reads the body as markup.
std::string notificationBody(const NotificationContent& content, bool bodyMarkup);
std::string escapeMarkup(const std::string& text);

struct Posted {
    std::uint32_t id;
    // The server's unique bus name; its signals come from there.
    std::string server;
};
struct Refused {
    std::string reason;
};

// Shows a notification. A server can take long over its first Notify after it
// starts (seconds, measured with lxqt-notificationd on a loaded machine), so
// the caller may give this call more time than the other calls.
std::variant<Posted, Refused> notify(sd_bus* bus, const NotificationContent& content, bool bodyMarkup,
                                     std::chrono::milliseconds timeout = serverReplyTimeout);

// Asks the server to close a notification, without waiting for its answer.
void closeNotification(sd_bus* bus, std::uint32_t id);

} // namespace platform::dbus
