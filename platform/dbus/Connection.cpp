/*
 * Puts what sd-bus hands back through out-parameters into owning pointers at once; a failed open
 * or build comes back as null.
 */
#include "Connection.hpp"

namespace platform::dbus {

std::string CallError::describe(int result) const
{
    // Prefers the D-Bus error's name and message; without one, a result of -22 reads "errno 22".
    if (sd_bus_error_is_set(&error_)) return std::string(error_.name) + (error_.message ? std::string(": ") + error_.message : "");
    return std::string("errno ") + std::to_string(-result);
}

Bus openSessionBus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return Bus(bus);
}

MessagePtr newMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                         const char* member)
{
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_method_call(bus, &message, destination, path, interface, member) < 0) return nullptr;
    return MessagePtr(message);
}

// Half a millisecond gives 500. The duration must not be negative: the unsigned cast would make it
// a huge wait.
std::uint64_t microseconds(std::chrono::duration<double> duration)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

} // namespace platform::dbus
