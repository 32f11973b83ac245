/*
 * Decides whether the user is away by asking the login manager on the system bus first and the
 * screensaver services second. displaySession yields either a session path to inspect or a
 * finished verdict, and loginSession reads the lock and idle hints at that path. The calls share
 * one deadline, so time spent on an early one is gone for the later ones. A call that was cut off
 * ends the search as unknown, while another failure only means that this source tells nothing.
 */
#include "SessionLock.hpp"

#include <variant>

#include <unistd.h>

#include "bus/SessionBusCall.hpp"

namespace host {

using bus::BoundedBus;

namespace {

constexpr const char* login1 = "org.freedesktop.login1";

// Nothing owns the name: that service is not part of this session.
bool absent(const BoundedBus::Reply& reply)
{
    return reply.errorName == SD_BUS_ERROR_SERVICE_UNKNOWN || reply.errorName == SD_BUS_ERROR_NAME_HAS_NO_OWNER;
}

// Get answers with a variant, so callers read the reply as "v" plus the type they expect. A value
// of another type makes that read fail, which they treat like a property that was not told.
BoundedBus::Reply property(BoundedBus& bus, const char* service, const std::string& path, const char* interface,
                           const char* name, const sys::Deadline& deadline)
{
    return bus::callOnSessionBus(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name) >= 0; },
                                 deadline);
}

// The user's display session's object path: its User's Display, else the
// session this process runs in.
std::variant<std::string, SessionPresence> displaySession(BoundedBus& bus, uid_t user, const sys::Deadline& deadline)
{
    const auto userPath = bus::callOnSessionBus(
        bus, login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetUser",
        [user](sd_bus_message* m) { return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(user)) >= 0; },
        deadline);
    // Without a login manager there is no point in asking for the session by pid: the default
    // presence, present, is returned at once.
    if (absent(userPath)) return SessionPresence{};
    if (userPath.cutOff) return SessionPresence{SessionPresence::State::unknown, "the login manager: " + userPath.why};
    const char* path = nullptr;
    // `path` points into userPath's message, which therefore has to outlive the property call
    // below.
    if (userPath && sd_bus_message_read(userPath.message.get(), "o", &path) >= 0) {
        const auto display = property(bus, login1, path, "org.freedesktop.login1.User", "Display", deadline);
        if (display.cutOff) return SessionPresence{SessionPresence::State::unknown, "the login manager: " + display.why};
        const char* id = nullptr;
        const char* session = nullptr;
        // Display is a pair of session id and object path. The id is read only to get past it, and
        // "/" is the path logind gives when the user has no display session; then the lookup falls
        // through to this process's own session.
        if (display && sd_bus_message_read(display.message.get(), "v", "(so)", &id, &session) >= 0 &&
            std::string_view(session) != "/")
            return std::string(session);
    }
    const auto own = bus::callOnSessionBus(
        bus, login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "u", static_cast<std::uint32_t>(::getpid())) >= 0; },
        deadline);
    if (own.cutOff) return SessionPresence{SessionPresence::State::unknown, "the login manager: " + own.why};
    // The path is copied into a string because the message that holds it ends with this function.
    if (own && sd_bus_message_read(own.message.get(), "o", &path) >= 0) return std::string(path);
    // The user has no session the login manager knows: it tells nothing.
    return SessionPresence{};
}

SessionPresence loginSession(uid_t user, const sys::Deadline& deadline)
{
    std::string why;
    std::optional<BoundedBus> bus = BoundedBus::openSystem(why);
    // A system bus that cannot be opened counts as present, not unknown, so sessionPresence still
    // goes on to the screensavers.
    if (!bus) return {};
    auto session = displaySession(*bus, user, deadline);
    // The variant holds a verdict when no path was found or a call was cut off; only a string
    // leads on to the hints.
    if (SessionPresence* told = std::get_if<SessionPresence>(&session)) return std::move(*told);
    const std::string& path = std::get<std::string>(session);
    // LockedHint is read first, so a session both locked and idle is reported as "the session is
    // locked (LockedHint)".
    for (const char* hint : {"LockedHint", "IdleHint"}) {
        const auto value = property(*bus, login1, path, "org.freedesktop.login1.Session", hint, deadline);
        if (value.cutOff) return {SessionPresence::State::unknown, "the login manager: " + value.why};
        // sd-bus stores a "b" as an int; a C++ bool here would be too small for what it writes.
        int set = 0;
        if (value && sd_bus_message_read(value.message.get(), "v", "b", &set) >= 0 && set != 0)
            return {SessionPresence::State::away,
                    std::string("the session is ") + (hint[0] == 'L' ? "locked" : "idle") + " (" + hint + ")"};
    }
    return {};
}

SessionPresence screensaver(const sys::Deadline& deadline)
{
    std::string why;
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) return {};
    // The freedesktop name (KDE, xfce, ...) and GNOME's own.
    struct Saver {
        const char* service;
        const char* path;
    };
    // A service that is not running fails without being cut off, so the loop moves on to the next
    // one. One that is cut off ends the loop as unknown, even if the other might have answered.
    for (const Saver saver : {Saver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                              Saver{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}}) {
        // The interface has the same name as the service, hence saver.service twice; GetActive
        // takes no arguments.
        const auto active = bus::callOnSessionBus(*bus, saver.service, saver.path, saver.service, "GetActive", {}, deadline);
        if (active.cutOff) return {SessionPresence::State::unknown, std::string(saver.service) + ": " + active.why};
        int on = 0;
        if (active && sd_bus_message_read(active.message.get(), "b", &on) >= 0 && on != 0)
            return {SessionPresence::State::away, std::string("the screensaver is active (") + saver.service + ")"};
    }
    return {};
}

} // namespace

SessionPresence sessionPresence(uid_t user, const sys::Deadline& deadline)
{
    SessionPresence login = loginSession(user, deadline);
    // Away and unknown both end here: a screensaver that is off cannot turn an unanswered login
    // manager into present.
    if (login.state != SessionPresence::State::present) return login;
    return screensaver(deadline);
}

} // namespace host
