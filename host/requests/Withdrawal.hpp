#pragma once

#include <string>

#include "NotificationRegistry.hpp"
#include "host/EventLog.hpp"
#include "system/BackOnLoop.hpp"
#include "system/EventLoop.hpp"
#include "system/SerialWorker.hpp"

namespace host {

// Has the session's keeper withdraw a notification the word its agent heard
// says is not shown, on a worker of its own. A keeper that cannot be asked
// is asked again, a few times; a withdrawn notification is forgotten, so an
// "activate" for it is refused. Each withdrawal ends in one "withdraw" event.
class Withdrawal {
public:
    Withdrawal(sys::EventLoop& loop, EventLog& log, NotificationRegistry& registry);
    Withdrawal(const Withdrawal&) = delete;
    Withdrawal& operator=(const Withdrawal&) = delete;

    // `why` is logged with the result; `attempt` counts from 1.
    void withdraw(const std::string& notificationID, const std::string& why, int attempt = 1);

private:
    EventLog& log_;
    NotificationRegistry& registry_;
    sys::BackOnLoop back_;
    // Last: ends first, while what its work uses still exists.
    sys::SerialWorker worker_;
};

} // namespace host
