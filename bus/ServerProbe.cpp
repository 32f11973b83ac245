#include "ServerProbe.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Connection.hpp"
#include "NotificationServer.hpp"

namespace bus {
namespace {

constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

std::string unreachable(int result)
{
    if (result == -ENOMEDIUM)
        return "no session bus: DBUS_SESSION_BUS_ADDRESS is not set, and neither is XDG_RUNTIME_DIR";
    std::string text = "no session bus: cannot connect";
    if (const auto address = sessionBusAddress()) text += " to " + *address;
    return text + " (" + std::strerror(-result) + ")";
}

bool hasOwner(sd_bus* bus)
{
    CallError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, busService, busPath, busService, "NameHasOwner", error.get(), &reply, "s",
                           notificationsService) < 0)
        return false;
    MessagePtr owned(reply);
    int answer = 0;
    return sd_bus_message_read(reply, "b", &answer) >= 0 && answer != 0;
}

bool listsActivatable(sd_bus* bus)
{
    CallError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, busService, busPath, busService, "ListActivatableNames", error.get(), &reply, "") < 0)
        return false;
    MessagePtr owned(reply);
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply, &names) < 0 || names == nullptr) return false;
    bool found = false;
    for (char** name = names; *name != nullptr; ++name) {
        found = found || std::strcmp(*name, notificationsService) == 0;
        std::free(*name);
    }
    std::free(names);
    return found;
}

MessagePtr callServer(sd_bus* bus, const char* member, std::chrono::milliseconds timeout, std::string& failure)
{
    MessagePtr request = serverCall(bus, member);
    if (!request) return nullptr;
    CallError error;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call(bus, request.get(), microseconds(timeout), error.get(), &reply);
    if (result < 0) {
        failure = error.describe(result);
        return nullptr;
    }
    return MessagePtr(reply);
}

} // namespace

ServerProbe probeNotificationServer(std::chrono::milliseconds timeout, std::chrono::milliseconds startTimeout)
{
    ServerProbe probe;
    if (const auto address = sessionBusAddress()) probe.busAddress = *address;
    sd_bus* opened = nullptr;
    const int result = sd_bus_open_user(&opened);
    if (result < 0) {
        probe.busProblem = unreachable(result);
        return probe;
    }
    const Bus bus(opened);
    (void)sd_bus_set_method_call_timeout(bus.get(), microseconds(timeout));
    probe.owned = hasOwner(bus.get());
    probe.activatable = listsActivatable(bus.get());
    if (!probe.owned && !probe.activatable) {
        // Connecting can succeed on a socket nobody serves any more.
        std::string failure;
        if (!callServer(bus.get(), "GetServerInformation", timeout, failure)) probe.informationError = failure;
        if (sd_bus_is_open(bus.get()) <= 0) probe.busProblem = "no session bus: the connection to it closed";
        return probe;
    }

    if (MessagePtr reply = callServer(bus.get(), "GetServerInformation", startTimeout, probe.informationError)) {
        const char* fields[4] = {};
        if (sd_bus_message_read(reply.get(), "ssss", &fields[0], &fields[1], &fields[2], &fields[3]) >= 0)
            probe.identity = ServerProbe::Identity{fields[0], fields[1], fields[2], fields[3]};
    }
    if (!probe.identity) return probe;
    std::string ignored;
    if (MessagePtr reply = callServer(bus.get(), "GetCapabilities", timeout, ignored))
        probe.capabilities = readCapabilities(reply.get());
    // dunst says whether it holds notifications back (dunstctl set-paused).
    CallError error;
    int paused = 0;
    if (sd_bus_get_property_trivial(bus.get(), notificationsService, notificationsPath, "org.dunstproject.cmd0",
                                    "paused", error.get(), 'b', &paused) >= 0)
        probe.paused = paused != 0;
    return probe;
}

std::optional<std::string> serverProblem(const ServerProbe& probe)
{
    if (!probe.busReached()) return probe.busProblem;
    if (!probe.owned && !probe.activatable)
        return std::string("no notification server: nothing owns ") + notificationsService +
               " on the session bus and the bus cannot start one";
    if (!probe.identity)
        return std::string("the notification server does not answer: ") +
               (probe.informationError.empty() ? "no reply" : probe.informationError);
    return std::nullopt;
}

} // namespace bus
