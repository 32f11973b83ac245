/*
 * Builds and sends the method calls to the desktop's notification server and turns each reply into
 * plain C++ values. The calls that need an answer block in call() until the reply or the timeout,
 * and a failure comes back as an empty value or a Refused, not an exception. readsBodyMarkup
 * combines two of the queries, and its result is meant for notify, which escapes the body
 * accordingly. Nothing is cached here, so each query is a new round trip.
 */
#include "NotificationServer.hpp"

#include <algorithm>

#include "Connection.hpp"

namespace platform::dbus {
namespace {

// Leaves the sd_bus_call code in `result` and the bus error in `error`, so that a caller can still
// describe a failure after getting null.
MessagePtr call(sd_bus* bus, MessagePtr request, CallError& error, int& result,
               std::chrono::milliseconds timeout = serverReplyTimeout)
{
    sd_bus_message* reply = nullptr;
    result = sd_bus_call(bus, request.get(), microseconds(timeout), error.get(), &reply);
    return MessagePtr(result < 0 ? nullptr : reply);
}

MessagePtr notificationsCall(sd_bus* bus, const char* member)
{
    return newMethodCall(bus, notificationsService, notificationsPath, notificationsInterface, member);
}

// Appends the arguments in the fixed order of Notify's signature, susssasa{sv}i. Each append
// continues where the last one stopped, so these steps cannot be reordered.
int appendNotify(sd_bus_message* m, const NotificationContent& content, bool bodyMarkup)
{
    const std::string body = notificationBody(content, bodyMarkup);
    // The 0 is the id to replace: none, so the server creates a new notification.
    int r = sd_bus_message_append(m, "susss", applicationName, 0u, applicationIcon, content.title.c_str(), body.c_str());
    if (r < 0) return r;
    // The 2 counts strings, not actions: a key and its label make one action. The server sends the
    // key back in ActionInvoked.
    r = sd_bus_message_append(m, "as", 2, "default", defaultActionLabel);
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    if (content.sound) {
        r = sd_bus_message_append(m, "{sv}", "sound-name", "s", defaultSoundName);
        if (r < 0) return r;
    }
    r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", desktopEntryID);
    if (r < 0) return r;
    r = sd_bus_message_append(m, "{sv}", threadHint, "s", content.threadIdentifier.c_str());
    if (r < 0) return r;
    r = sd_bus_message_close_container(m);
    if (r < 0) return r;
    // An expiry of -1 leaves the display time to the server.
    return sd_bus_message_append(m, "i", -1);
}

} // namespace

namespace {

MessagePtr serverInformation(sd_bus* bus, std::chrono::milliseconds timeout = serverReplyTimeout)
{
    MessagePtr request = notificationsCall(bus, "GetServerInformation");
    if (!request) return nullptr;
    CallError error;
    int result = 0;
    return call(bus, std::move(request), error, result, timeout);
}

} // namespace

bool serverAnswers(sd_bus* bus, std::chrono::milliseconds timeout)
{
    return serverInformation(bus, timeout) != nullptr;
}

std::string serverName(sd_bus* bus)
{
    MessagePtr reply = serverInformation(bus);
    const char* name = nullptr;
    // `name` points into the reply's memory, so it is copied into the returned string while
    // `reply` is still alive.
    if (!reply || sd_bus_message_read(reply.get(), "s", &name) < 0 || name == nullptr) return {};
    return name;
}

bool readsBodyMarkup(sd_bus* bus)
{
    const std::optional<std::vector<std::string>> listed = capabilities(bus);
    // The name is asked for only when a list arrived without "body-markup"; a failed query costs
    // no second wait.
    if (!listed || std::find(listed->begin(), listed->end(), "body-markup") != listed->end()) return true;
    return serverName(bus) == "dunst";
}

std::optional<std::vector<std::string>> capabilities(sd_bus* bus)
{
    MessagePtr request = notificationsCall(bus, "GetCapabilities");
    if (!request) return std::nullopt;
    CallError error;
    int result = 0;
    MessagePtr reply = call(bus, std::move(request), error, result);
    if (!reply) return std::nullopt;
    char** list = nullptr;
    // sd-bus allocates both the array and its strings for the caller, hence the free of each item
    // and then of the list.
    if (sd_bus_message_read_strv(reply.get(), &list) < 0) return std::nullopt;
    std::vector<std::string> found;
    // Null here is an empty list, not a failure.
    if (list == nullptr) return found;
    for (char** item = list; *item != nullptr; ++item) {
        found.emplace_back(*item);
        free(*item);
    }
    free(list);
    return found;
}

// Works in a single pass, so the ampersands it adds are not escaped again: "R&D" becomes
// "R&amp;D".
std::string escapeMarkup(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string notificationBody(const NotificationContent& content, bool bodyMarkup)
{
    const std::string body = content.body + "\n" + content.subtitle;
    return bodyMarkup ? escapeMarkup(body) : body;
}

std::variant<Posted, Refused> notify(sd_bus* bus, const NotificationContent& content, bool bodyMarkup,
                                     std::chrono::milliseconds timeout)
{
    MessagePtr request = notificationsCall(bus, "Notify");
    if (!request) return Refused{"cannot build Notify"};
    if (int r = appendNotify(request.get(), content, bodyMarkup); r < 0) return Refused{"cannot build Notify"};

    CallError error;
    int result = 0;
    MessagePtr reply = call(bus, std::move(request), error, result, timeout);
    // Only here does the reason come from the bus; the other refusals use fixed texts.
    if (!reply) return Refused{error.describe(result)};

    std::uint32_t id = 0;
    if (sd_bus_message_read(reply.get(), "u", &id) < 0) return Refused{"malformed Notify reply"};
    const char* sender = sd_bus_message_get_sender(reply.get());
    return Posted{id, sender != nullptr ? sender : ""};
}

void closeNotification(sd_bus* bus, std::uint32_t id)
{
    // No reply is requested and failures are dropped. The flush writes the message out before
    // returning, rather than leaving it queued for a later turn of the event loop.
    MessagePtr request = notificationsCall(bus, "CloseNotification");
    if (!request || sd_bus_message_append(request.get(), "u", id) < 0) return;
    (void)sd_bus_message_set_expect_reply(request.get(), 0);
    (void)sd_bus_send(bus, request.get(), nullptr);
    (void)sd_bus_flush(bus);
}

} // namespace platform::dbus
