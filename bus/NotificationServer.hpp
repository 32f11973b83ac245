#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <systemd/sd-bus.h>

#include "Connection.hpp"
#include "protocol/KeeperMessages.hpp"
#include "protocol/Timing.hpp"

// Calls to the desktop's notification server (freedesktop Desktop
// Notifications) at org.freedesktop.Notifications on the session bus.
namespace bus {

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

// True when a server answers GetServerInformation; this also starts a server
// that the bus can activate.
bool serverAnswers(sd_bus* bus, std::chrono::milliseconds timeout = protocol::timing::serverReplyTimeout);

// Whether the server reads the body as markup: it lists "body-markup", or it
// is dunst, which in its default configuration parses the body as markup
// without listing the capability. Unknown counts as markup: escaped text
// shows an entity at worst, while markup sent as text can lose words.
bool readsBodyMarkup(const std::optional<std::vector<std::string>>& capabilities, const std::string& serverName);

// A method call on the server, for callers that send it asynchronously, and
// the readers of the replies of GetCapabilities (nothing when the call failed)
// and GetServerInformation (the name; empty when the call failed).
MessagePtr serverCall(sd_bus* bus, const char* member);
std::optional<std::vector<std::string>> readCapabilities(sd_bus_message* reply);
std::string readServerName(sd_bus_message* reply);

// The body as sent: the visible summary, then the attribution as its last
// line, so that the message comes first where a server cuts or joins lines;
// markup characters escaped when the server reads the body as markup.
std::string notificationBody(const std::string& summary, const std::string& attribution, bool bodyMarkup);
std::string escapeMarkup(const std::string& text);

struct Posted {
    std::uint32_t id;
    // The server's unique bus name; its signals come from there.
    std::string server;
};
struct Refused {
    std::string reason;
};

// What Notify says beside the content: the notification it replaces (0 for
// none), the urgency hint (0 low, 1 normal, 2 critical) and expire_timeout
// (-1 the server's default).
// The Notify call for a broker's request, in place of the server's
// notification `replacesID` (0 for none), and the reading of its reply.
MessagePtr notifyCall(sd_bus* bus, const protocol::keeper::ShowRequest& request, bool bodyMarkup,
                      std::uint32_t replacesID);
std::variant<Posted, Refused> readNotifyReply(sd_bus_message* reply);

// Asks the server to close a notification, without waiting for its answer.
// With `server` (its unique name) the call goes to that connection alone: a
// server that has left since takes the call with it, and no later owner of
// the name closes an id of its own.
void closeNotification(sd_bus* bus, std::uint32_t id, const std::string& server = {});

} // namespace bus
