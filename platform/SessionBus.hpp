#pragma once

#include "LoopMainQueue.hpp"
#include "dbus/Connection.hpp"

namespace platform {

// The main thread's connection to the session bus, attached to its event
// loop; opened on first use.
class SessionBus {
public:
    explicit SessionBus(LoopMainQueue& loop) : loop_(loop) {}
    // Null when there is no session bus.
    sd_bus* get();

private:
    LoopMainQueue& loop_;
    dbus::Bus bus_;
    bool tried_ = false;
};

} // namespace platform
