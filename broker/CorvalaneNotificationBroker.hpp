#pragma once

#include "platform/PlatformServices.hpp"

namespace broker {

// The broker's program entry: one application object, one delegate, the event
// loop. The process ends through a termination request.
struct CorvalaneNotificationBroker {
    static int main(platform::PlatformServices services);
};

} // namespace broker
