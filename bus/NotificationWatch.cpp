/*
 * Follows one notification by reading other programs' bus traffic. open() turns a connection of
 * its own into a monitor; next() then takes messages from it and hands them to consider(), which
 * keeps its stage in the object: the Notify call is found by summary, its reply gives the id, and
 * the id picks out later signals and calls. The stages run one way, so an object that has its id
 * stays with that notification, whatever summary is passed in later.
 */
#include "NotificationWatch.hpp"

#include <cstring>

#include "Connection.hpp"
#include "NotificationServer.hpp"

namespace bus {
namespace {

// A method return has no interface or member to filter on, so the third rule admits them all and
// consider() finds the right one by serial and destination.
constexpr const char* rules[] = {
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
    "type='method_call',interface='org.freedesktop.Notifications',member='CloseNotification'",
    "type='method_return'",
    "type='signal',interface='org.freedesktop.Notifications',member='ActionInvoked'",
    "type='signal',interface='org.freedesktop.Notifications',member='NotificationClosed'",
};

bool is(sd_bus_message* message, const char* member)
{
    const char* interface = sd_bus_message_get_interface(message);
    const char* name = sd_bus_message_get_member(message);
    return interface != nullptr && name != nullptr && std::strcmp(interface, notificationsInterface) == 0 &&
           std::strcmp(name, member) == 0;
}

} // namespace

std::unique_ptr<NotificationWatch> NotificationWatch::open(std::string& problem, const sys::Deadline& deadline)
{
    std::optional<BoundedBus> bus = BoundedBus::openMonitor(problem);
    if (!bus) return nullptr;
    MessagePtr call = newMethodCall(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    bool built = call && sd_bus_message_open_container(call.get(), 'a', "s") >= 0;
    for (const char* rule : rules) built = built && sd_bus_message_append(call.get(), "s", rule) >= 0;
    // BecomeMonitor takes the array of rules, then a flags word that has to be 0.
    built = built && sd_bus_message_close_container(call.get()) >= 0 &&
            sd_bus_message_append(call.get(), "u", 0u) >= 0;
    if (!built) {
        problem = "cannot build the monitor's request";
        return nullptr;
    }
    // The hello and the answer both within the deadline: a stopped bus holds neither.
    const BoundedBus::Reply reply = bus->call(call.get(), deadline);
    if (!reply) {
        problem = reply.cutOff ? "the session bus did not answer in time"
                               : "the session bus refuses to let this process watch it: " + reply.why;
        return nullptr;
    }
    return std::unique_ptr<NotificationWatch>(new NotificationWatch(std::move(*bus)));
}

std::optional<NotificationWatch::Event> NotificationWatch::consider(sd_bus_message* message, const std::string& summary)
{
    std::uint8_t type = 0;
    (void)sd_bus_message_get_type(message, &type);
    const char* sender = sd_bus_message_get_sender(message);
    // Until the id is known, a later Notify with the same summary takes the place of an earlier
    // one.
    if (type == SD_BUS_MESSAGE_METHOD_CALL && is(message, "Notify") && !id_) {
        const char* app = nullptr;
        const char* icon = nullptr;
        const char* shown = nullptr;
        std::uint32_t replaces = 0;
        // The summary is the fourth argument; the three before it are read just to reach it.
        if (sd_bus_message_read(message, "suss", &app, &replaces, &icon, &shown) >= 0 && shown != nullptr &&
            summary == shown && sender != nullptr) {
            caller_ = sender;
            std::uint64_t serial = 0;
            (void)sd_bus_message_get_cookie(message, &serial);
            callSerial_ = serial;
        }
        return std::nullopt;
    }
    // Serials are counted per connection, so the destination must match too. If :1.42 sent Notify
    // with serial 7, a return for 7 to :1.42 gives the id, while one to :1.50 answers another
    // call. A callSerial_ of 0 means no Notify seen yet, as D-Bus serials are never 0.
    if (type == SD_BUS_MESSAGE_METHOD_RETURN && !id_ && callSerial_ != 0) {
        std::uint64_t replyTo = 0;
        const char* destination = sd_bus_message_get_destination(message);
        std::uint32_t id = 0;
        if (sd_bus_message_get_reply_cookie(message, &replyTo) >= 0 && replyTo == callSerial_ &&
            destination != nullptr && caller_ == destination && sd_bus_message_read(message, "u", &id) >= 0) {
            id_ = id;
            return Event{Event::Kind::shown, id, {}, 0};
        }
        return std::nullopt;
    }
    if (!id_) return std::nullopt;
    std::uint32_t id = 0;
    if (type == SD_BUS_MESSAGE_SIGNAL && is(message, "ActionInvoked")) {
        const char* key = nullptr;
        if (sd_bus_message_read(message, "us", &id, &key) >= 0 && id == *id_)
            return Event{Event::Kind::clicked, id, key != nullptr ? key : "", 0};
    } else if (type == SD_BUS_MESSAGE_SIGNAL && is(message, "NotificationClosed")) {
        std::uint32_t reason = 0;
        if (sd_bus_message_read(message, "uu", &id, &reason) >= 0 && id == *id_)
            return Event{Event::Kind::closed, id, {}, reason};
    } else if (type == SD_BUS_MESSAGE_METHOD_CALL && is(message, "CloseNotification") && sender != nullptr &&
               caller_ == sender) {
        // A withdrawal is the caller's request; a NotificationClosed for the same id is still
        // reported afterwards as its own event.
        if (sd_bus_message_read(message, "u", &id) >= 0 && id == *id_) return Event{Event::Kind::withdrawn, id, {}, 0};
    }
    return std::nullopt;
}

std::optional<NotificationWatch::Event> NotificationWatch::next(const std::string& summary,
                                                                 std::chrono::steady_clock::time_point until)
{
    for (;;) {
        sd_bus_message* raw = nullptr;
        const int processed = sd_bus_process(bus_.get(), &raw);
        if (processed < 0) return std::nullopt;
        if (raw != nullptr) {
            MessagePtr message(raw);
            if (auto event = consider(message.get(), summary)) return event;
            continue;
        }
        if (processed > 0) continue;
        // The clock is read once nothing is left to process, so messages already received count
        // even after `until`. A wait can end early, hence the time left is worked out anew each
        // round.
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        if (sd_bus_wait(bus_.get(), microseconds(left)) < 0) return std::nullopt;
    }
}

} // namespace bus
