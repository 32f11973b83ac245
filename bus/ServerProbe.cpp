/*
 * Puts a series of questions to the bus and then the notification server over one connection, and
 * turns the outcome into a sentence. The steps build on each other: the bus's hello, who owns or
 * could start the service, the server's identity, then its capabilities and paused state. When a
 * step up to the identity fails, the probe returns as filled so far, and serverProblem() checks
 * the fields in the same order to name the first obstacle.
 */
#include "ServerProbe.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "BoundedBus.hpp"
#include "Connection.hpp"
#include "NotificationServer.hpp"

namespace bus {
namespace {

constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

// Each call waits at most `limit`, and nothing past the probe's deadline.
sys::Deadline callDeadline(std::chrono::milliseconds limit, const sys::Deadline& whole)
{
    // With a limit of 500 ms and 200 ms left of the whole, the call gets 200 ms.
    return sys::Deadline{std::min(sys::Deadline::Clock::now() + limit, whole.at)};
}

BoundedBus::Reply callBus(BoundedBus& bus, const char* member, const char* name, const sys::Deadline& deadline)
{
    MessagePtr request = newMethodCall(bus.get(), busService, busPath, busService, member);
    if (!request || (name != nullptr && sd_bus_message_append(request.get(), "s", name) < 0)) return {};
    return bus.call(request.get(), deadline);
}

bool listsActivatable(sd_bus_message* reply)
{
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply, &names) < 0 || names == nullptr) return false;
    bool found = false;
    for (char** name = names; *name != nullptr; ++name) {
        // The array and its strings belong to this function once read, so the loop runs on after a
        // match to free the rest, and compares a name before freeing it.
        found = found || std::strcmp(*name, notificationsService) == 0;
        std::free(*name);
    }
    std::free(names);
    return found;
}

BoundedBus::Reply callServer(BoundedBus& bus, const char* member, const sys::Deadline& deadline)
{
    MessagePtr request = serverCall(bus.get(), member);
    if (!request) return {};
    return bus.call(request.get(), deadline);
}

} // namespace

// Up to five waits take `timeout` and one takes `startTimeout`. With 500 and 2000 ms they could
// add up to 4500 ms, but the whole ends at 4000, so the last call gets what is left.
ServerProbe probeNotificationServer(std::chrono::milliseconds timeout, std::chrono::milliseconds startTimeout)
{
    ServerProbe probe;
    if (const auto address = sessionBusAddress()) probe.busAddress = *address;
    std::string why;
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) {
        probe.busProblem = sessionBusAddress() ? "no session bus: " + why
                                               : "no session bus: DBUS_SESSION_BUS_ADDRESS is not set, and neither "
                                                 "is XDG_RUNTIME_DIR";
        return probe;
    }
    // One bound for the whole look, whatever the bus and the server do.
    const sys::Deadline whole = sys::Deadline::after(startTimeout + 4 * timeout);
    const auto silent = [&](const std::string& who) {
        return who + " did not answer in time (a stopped daemon, or a socket that is no bus)";
    };
    // The bus's own hello comes first; a socket that accepts and never
    // speaks, or a stopped daemon, holds it.
    if (!bus->uniqueName(callDeadline(timeout, whole))) {
        probe.busProblem = silent("the session bus at " + probe.busAddress);
        probe.busSilent = true;
        return probe;
    }
    const BoundedBus::Reply owner = callBus(*bus, "NameHasOwner", notificationsService, callDeadline(timeout, whole));
    // sd-bus stores a D-Bus boolean as an int; a bool here would be too small.
    int answer = 0;
    probe.owned = owner && sd_bus_message_read(owner.message.get(), "b", &answer) >= 0 && answer != 0;
    const BoundedBus::Reply activatable = callBus(*bus, "ListActivatableNames", nullptr, callDeadline(timeout, whole));
    probe.activatable = activatable && listsActivatable(activatable.message.get());
    // An error reply is still an answer and just leaves its field false; a call cut off by its
    // deadline counts as a silent bus.
    if ((!owner && owner.cutOff) || (!activatable && activatable.cutOff)) {
        probe.busProblem = silent("the session bus at " + probe.busAddress);
        probe.busSilent = true;
        return probe;
    }
    if (!probe.owned && !probe.activatable) {
        // Connecting can succeed on a socket nobody serves any more.
        const BoundedBus::Reply information = callServer(*bus, "GetServerInformation", callDeadline(timeout, whole));
        if (!information) probe.informationError = information.why;
        // A busProblem set here makes serverProblem() name the closed connection rather than a
        // missing server.
        if (sd_bus_is_open(bus->get()) <= 0) probe.busProblem = "no session bus: the connection to it closed";
        return probe;
    }

    const BoundedBus::Reply information = callServer(*bus, "GetServerInformation", callDeadline(startTimeout, whole));
    if (information) {
        const char* fields[4] = {};
        // The fields point into the reply, so they are copied while it is alive. If they cannot be
        // read, identity and informationError both stay empty, which serverProblem() words as "no
        // reply".
        if (sd_bus_message_read(information.message.get(), "ssss", &fields[0], &fields[1], &fields[2], &fields[3]) >= 0)
            probe.identity = ServerProbe::Identity{fields[0], fields[1], fields[2], fields[3]};
    } else {
        // At most three `timeout`s have been spent by now, so the whole still had room for the
        // full `startTimeout`.
        probe.informationError = information.cutOff ? "no answer within " + std::to_string(startTimeout.count()) + " ms"
                                                    : information.why;
    }
    if (!probe.identity) return probe;
    if (const BoundedBus::Reply capabilities = callServer(*bus, "GetCapabilities", callDeadline(timeout, whole)))
        probe.capabilities = readCapabilities(capabilities.message.get());
    // dunst says whether it holds notifications back (dunstctl set-paused).
    MessagePtr paused = newMethodCall(bus->get(), notificationsService, notificationsPath,
                                      "org.freedesktop.DBus.Properties", "Get");
    if (paused && sd_bus_message_append(paused.get(), "ss", "org.dunstproject.cmd0", "paused") >= 0)
        if (const BoundedBus::Reply reply = bus->call(paused.get(), callDeadline(timeout, whole))) {
            int value = 0;
            // Get wraps its value in a variant. A server without this property answers with an
            // error, and `paused` stays unset rather than false.
            if (sd_bus_message_read(reply.message.get(), "v", "b", &value) >= 0) probe.paused = value != 0;
        }
    return probe;
}

std::optional<std::string> serverProblem(const ServerProbe& probe)
{
    // This test comes first because an unreached bus also leaves owned and activatable false, and
    // would otherwise be reported as a missing server.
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
