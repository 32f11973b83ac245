/*
 * Builds the messages for the desktop's notification server and turns its replies into plain
 * values. serverAnswers and closeNotification send by themselves, the first waiting for the reply
 * and the second not; serverCall and notifyCall only build, and the caller sends the message and
 * hands the reply to the matching reader. The capabilities and name read that way feed
 * readsBodyMarkup, whose answer fits the bodyMarkup flag that decides whether notifyCall escapes
 * the body.
 */
#include "NotificationServer.hpp"

#include <algorithm>

#include "Connection.hpp"
#include "protocol/BusString.hpp"
#include "protocol/Timing.hpp"

namespace bus {
namespace {

// Blocks for up to `timeout`. On failure it returns null, with the reason left in `error` and
// `result`; the request is released on return either way.
MessagePtr call(sd_bus* bus, MessagePtr request, CallError& error, int& result,
               std::chrono::milliseconds timeout = protocol::timing::serverReplyTimeout)
{
    sd_bus_message* reply = nullptr;
    result = sd_bus_call(bus, request.get(), microseconds(timeout), error.get(), &reply);
    return MessagePtr(result < 0 ? nullptr : reply);
}


// Every string is made one the bus accepts: text that passed the display-text
// check may still hold a noncharacter, and a refused string would fail the
// whole call.
int appendNotify(sd_bus_message* m, const protocol::keeper::ShowRequest& request, bool bodyMarkup,
                 std::uint32_t replacesID)
{
    const std::string title = protocol::bus_string::acceptable(request.title);
    const std::string body = protocol::bus_string::acceptable(notificationBody(request.body, request.subtitle, bodyMarkup));
    const std::string thread = protocol::bus_string::acceptable(request.thread);
    // The arguments must follow the order of Notify's signature: these five, then the actions, the
    // hints and the timeout.
    int r = sd_bus_message_append(m, "susss", applicationName, replacesID, applicationIcon, title.c_str(), body.c_str());
    if (r < 0) return r;
    // Actions are pairs of key and label, so these two strings make one action.
    r = sd_bus_message_append(m, "as", 2, "default", defaultActionLabel);
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    if (request.sound) {
        r = sd_bus_message_append(m, "{sv}", "sound-name", "s", defaultSoundName);
        if (r < 0) return r;
    }
    // Normal urgency (1) unless the request names one; the hint's type is a byte.
    r = sd_bus_message_append(m, "{sv}", "urgency", "y", request.urgency.value_or(1));
    if (r < 0) return r;
    r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", desktopEntryID);
    if (r < 0) return r;
    r = sd_bus_message_append(m, "{sv}", threadHint, "s", thread.c_str());
    if (r < 0) return r;
    r = sd_bus_message_close_container(m);
    if (r < 0) return r;
    return sd_bus_message_append(m, "i", request.expireTimeout.value_or(-1));
}

} // namespace

namespace {

MessagePtr serverInformation(sd_bus* bus, std::chrono::milliseconds timeout = protocol::timing::serverReplyTimeout)
{
    MessagePtr request = serverCall(bus, "GetServerInformation");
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

MessagePtr serverCall(sd_bus* bus, const char* member)
{
    return newMethodCall(bus, notificationsService, notificationsPath, notificationsInterface, member);
}

std::string readServerName(sd_bus_message* reply)
{
    const char* name = nullptr;
    if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "s", &name) < 0 || name == nullptr)
        return {};
    return name;
}

bool readsBodyMarkup(const std::optional<std::vector<std::string>>& capabilities, const std::string& serverName)
{
    // No list at all gives true before the name is looked at. A list of just "body" gives true for
    // dunst and false for another name.
    if (!capabilities || std::find(capabilities->begin(), capabilities->end(), "body-markup") != capabilities->end())
        return true;
    return serverName == "dunst";
}

std::optional<std::vector<std::string>> readCapabilities(sd_bus_message* reply)
{
    if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr)) return std::nullopt;
    char** list = nullptr;
    if (sd_bus_message_read_strv(reply, &list) < 0) return std::nullopt;
    std::vector<std::string> found;
    // An empty list means a server that claims no capability, while nullopt means a failed call;
    // readsBodyMarkup treats the two differently.
    if (list == nullptr) return found;
    for (char** item = list; *item != nullptr; ++item) {
        found.emplace_back(*item);
        // sd-bus allocates each string and the array for the caller, so both are freed here once
        // copied.
        free(*item);
    }
    free(list);
    return found;
}

std::string escapeMarkup(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // Going through the input character by character keeps the ampersands of added entities
        // from being escaped again.
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string notificationBody(const std::string& summary, const std::string& attribution, bool bodyMarkup)
{
    // Escaping after the join covers both parts at once and leaves the line break alone.
    const std::string body = summary + "\n" + attribution;
    return bodyMarkup ? escapeMarkup(body) : body;
}

MessagePtr notifyCall(sd_bus* bus, const protocol::keeper::ShowRequest& request, bool bodyMarkup,
                      std::uint32_t replacesID)
{
    MessagePtr call = serverCall(bus, "Notify");
    // A half-built message is dropped here, so the caller gets a complete call or null.
    if (!call || appendNotify(call.get(), request, bodyMarkup, replacesID) < 0) return nullptr;
    return call;
}

std::variant<Posted, Refused> readNotifyReply(sd_bus_message* reply)
{
    if (const sd_bus_error* error = sd_bus_message_get_error(reply))
        return Refused{std::string(error->name ? error->name : "error") + (error->message ? std::string(": ") + error->message : "")};
    std::uint32_t id = 0;
    if (sd_bus_message_read(reply, "u", &id) < 0) return Refused{"malformed Notify reply"};
    // The string belongs to the reply; Posted holds a copy that outlives it.
    const char* sender = sd_bus_message_get_sender(reply);
    return Posted{id, sender != nullptr ? sender : ""};
}

void closeNotification(sd_bus* bus, std::uint32_t id, const std::string& server)
{
    MessagePtr request = server.empty() ? serverCall(bus, "CloseNotification")
                                        : newMethodCall(bus, server.c_str(), notificationsPath,
                                                        notificationsInterface, "CloseNotification");
    // Best effort: failures go unreported. The flush writes the message out now instead of leaving
    // it queued until the connection is next processed.
    if (!request || sd_bus_message_append(request.get(), "u", id) < 0) return;
    (void)sd_bus_message_set_expect_reply(request.get(), 0);
    (void)sd_bus_send(bus, request.get(), nullptr);
    (void)sd_bus_flush(bus);
}

} // namespace bus
