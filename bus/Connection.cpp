/*
 * Holds small sd-bus helpers: opening and locating the session bus, building calls, wording
 * errors, and a per-thread chain of failure reports for callbacks. Each CallbackReport saves the
 * report it displaces and puts it back, so nested scopes must end in the reverse order of their
 * start.
 */
#include "Connection.hpp"

#include <cstdlib>

namespace bus {
namespace {

thread_local const sys::FailureReport* currentReport = nullptr;

} // namespace

CallbackReport::CallbackReport(const sys::FailureReport& report) noexcept : previous_(currentReport)
{
    // Only the address is kept, so the report must outlive this scope.
    currentReport = &report;
}

CallbackReport::~CallbackReport()
{
    currentReport = previous_;
}

const sys::FailureReport& CallbackReport::current() noexcept
{
    static const sys::FailureReport none;
    return currentReport != nullptr ? *currentReport : none;
}

std::string CallError::describe(int result) const
{
    if (sd_bus_error_is_set(&error_)) return std::string(error_.name) + (error_.message ? std::string(": ") + error_.message : "");
    // `result` is a negative errno: -111 reads "errno 111".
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

std::optional<std::string> sessionBusAddress()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return std::string(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // With /run/user/1000 this yields unix:path=/run/user/1000/bus; a relative value is ignored.
    if (runtime != nullptr && runtime[0] == '/') return "unix:path=" + std::string(runtime) + "/bus";
    return std::nullopt;
}

std::uint64_t microseconds(std::chrono::duration<double> duration)
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

} // namespace bus
