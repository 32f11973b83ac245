/*
 * Builds a method call, lets the caller append its arguments and sends it with a deadline; the
 * second overload opens a connection and passes it to the first. A failure before sending comes
 * back as a Reply with `why` set.
 */
#include "SessionBusCall.hpp"

namespace bus {

using bus::BoundedBus;

BoundedBus::Reply callOnSessionBus(BoundedBus& bus, const std::string& destination, const std::string& path,
                                   const char* interface, const char* member, const BusArguments& append,
                                   const sys::Deadline& deadline)
{
    BoundedBus::Reply reply;
    const bus::MessagePtr request =
        bus::newMethodCall(bus.get(), destination.c_str(), path.c_str(), interface, member);
    // An empty `append` means a call without arguments; one that returns false stops the call
    // before it is sent.
    if (!request || (append && !append(request.get()))) {
        reply.why = std::string("cannot build the ") + member + " call";
        return reply;
    }
    return bus.call(request.get(), deadline);
}

BoundedBus::Reply callOnSessionBus(const std::string& destination, const std::string& path, const char* interface,
                                   const char* member, const BusArguments& append, const sys::Deadline& deadline)
{
    std::string why;
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) {
        BoundedBus::Reply reply;
        reply.why = why;
        return reply;
    }
    return callOnSessionBus(*bus, destination, path, interface, member, append, deadline);
}

} // namespace bus
