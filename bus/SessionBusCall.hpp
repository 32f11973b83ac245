#pragma once

#include <functional>
#include <optional>
#include <string>

#include "BoundedBus.hpp"
#include "system/Deadline.hpp"

namespace bus {

// One method call on the session bus from a focus step: its own bounded
// connection, the arguments appended by `append`, the reply to read.
using BusArguments = std::function<bool(sd_bus_message*)>;

BoundedBus::Reply callOnSessionBus(BoundedBus& bus, const std::string& destination,
                                                   const std::string& path, const char* interface,
                                                   const char* member, const BusArguments& append,
                                                   const sys::Deadline& deadline);

// The same on a connection of its own, opened for this call.
BoundedBus::Reply callOnSessionBus(const std::string& destination, const std::string& path,
                                                   const char* interface, const char* member,
                                                   const BusArguments& append, const sys::Deadline& deadline);

} // namespace bus
