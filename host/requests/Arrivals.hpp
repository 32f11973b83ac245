#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

#include "NotificationRegistry.hpp"
#include "Withdrawal.hpp"
#include "host/EventLog.hpp"
#include "host/focus/sight/ArrivalWatch.hpp"
#include "system/BackOnLoop.hpp"
#include "system/EventLoop.hpp"

namespace host {

// A notification is withdrawn once the user reaches its agent's pane, tab and
// window without clicking it (keyboard, a window switcher, another click):
// as if clicked, but taking the user nowhere. Only notifications shown and
// not yet clicked, replaced or withdrawn are watched for; on the loop's thread.
class Arrivals {
public:
    // `enabled`: the withdraw-on-arrival setting.
    Arrivals(sys::EventLoop& loop, EventLog& log, NotificationRegistry& registry, Withdrawal& withdrawal,
             DesktopSession session, uid_t user, bool enabled);
    Arrivals(const Arrivals&) = delete;
    Arrivals& operator=(const Arrivals&) = delete;

    bool enabled() const noexcept { return enabled_; }
    // Turned off, nothing held is watched any more.
    void enable(bool enabled);
    // A notification now on screen; `seenNow`: its agent was in sight then.
    void shown(const std::string& notificationID, const std::string& runtimeID, const TerminalContext& context,
               bool seenNow);
    // Clicked: the server closes it, nothing is left to withdraw.
    void clicked(const std::string& notificationID);
    // A newer notification of the runtime took their place.
    void replaced(const std::string& runtimeID);

private:
    EventLog& log_;
    NotificationRegistry& registry_;
    Withdrawal& withdrawal_;
    const DesktopSession session_;
    const uid_t user_;
    bool enabled_;
    sys::BackOnLoop back_;
    // Made with the first notification it could follow: a host whose session
    // tells nothing has no thread and no descriptor for it. Last: ends first,
    // while what its reports use still exists.
    std::unique_ptr<ArrivalWatch> watch_;
};

} // namespace host
