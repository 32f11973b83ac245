/*
 * Opens the bus at most once and keeps the outcome, so a failed open or attach also gives null on
 * later calls.
 */
#include "SessionBus.hpp"

namespace platform {

sd_bus* SessionBus::get()
{
    if (!tried_) {
        tried_ = true;
        bus_ = dbus::openSessionBus();
        if (bus_ && sd_bus_attach_event(bus_.get(), loop_.get(), SD_EVENT_PRIORITY_NORMAL) < 0) bus_.reset();
    }
    return bus_.get();
}

} // namespace platform
