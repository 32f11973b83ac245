#pragma once

#include "Connection.hpp"
#include "system/EventLoop.hpp"

namespace bus {

// The main thread's connection to the session bus, served by its event
// loop; opened on first use.
class SessionBus {
public:
    // What the loop does when the bus goes away.
    enum class Disconnect { carryOn, endLoop };
    explicit SessionBus(sys::EventLoop& loop, Disconnect disconnect = Disconnect::carryOn)
        : loop_(loop), disconnect_(disconnect)
    {
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // Null when there is no session bus.
    sd_bus* get();

private:
    // Everything the bus has to do now: messages to read, write or dispatch.
    void process();
    // Before each wait: the events and the time the bus waits for.
    void prepare();

    sys::EventLoop& loop_;
    Disconnect disconnect_;
    // The sources, declared after it, go before it.
    bus::Bus bus_;
    sys::EventSource io_;
    sys::EventSource timer_;
    sys::EventSource prepare_;
    bool tried_ = false;
};

} // namespace bus
