#pragma once

#include "HandOver.hpp"
#include "NotificationRegistry.hpp"
#include "host/EventLog.hpp"
#include "protocol/AgentMessages.hpp"

namespace host {

class AgentConnection;

// Serves "activation_yielded", the broker's report that it handed a click to
// the terminal. A report only: it is taken whatever it names, and the broker
// drops the answer; the log still tells whether the id is one of ours.
class ActivationYieldedHandler {
public:
    ActivationYieldedHandler(EventLog& log, const NotificationRegistry& registry, HandOver& handOver)
        : log_(log), registry_(registry), handOver_(handOver)
    {
    }

    void serve(AgentConnection& connection, const protocol::ActivationYieldedRequest& request);

private:
    EventLog& log_;
    const NotificationRegistry& registry_;
    HandOver& handOver_;
};

} // namespace host
