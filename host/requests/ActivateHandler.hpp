#pragma once

#include <cstdint>
#include <string>

#include "Arrivals.hpp"
#include "HandOver.hpp"
#include "NotificationRegistry.hpp"
#include "host/EventLog.hpp"
#include "host/focus/TerminalFocus.hpp"
#include "host/server/ClientConnections.hpp"
#include "protocol/AgentMessages.hpp"
#include "system/BackOnLoop.hpp"
#include "system/SerialWorker.hpp"

namespace host {

// Serves "activate", a click on a notification: "delivered" for one this
// host presented (or that the session's keeper still shows for a host that
// ran before), "unavailable" otherwise; then brings the agent's terminal
// forward and waits for the broker's hand-over report.
class ActivateHandler {
public:
    ActivateHandler(sys::EventLoop& loop, ClientConnections& clients, EventLog& log, NotificationRegistry& registry,
                    HandOver& handOver, Arrivals& arrivals);
    ActivateHandler(const ActivateHandler&) = delete;
    ActivateHandler& operator=(const ActivateHandler&) = delete;

    void serve(AgentConnection& connection, const protocol::ActivateRequest& request);

private:
    // Answers "activate" for connection `serial` and brings the terminal
    // forward; `heldFromBefore`: the keeper holds it for an earlier host;
    // `activationToken`: the click's, which the window step ends.
    void activate(std::uint64_t serial, const std::string& notificationID, bool heldFromBefore,
                  const std::string& activationToken);
    // The answer to "activate", logged.
    protocol::Outcome judge(const std::string& notificationID, bool heldFromBefore);

    ClientConnections& clients_;
    EventLog& log_;
    NotificationRegistry& registry_;
    HandOver& handOver_;
    Arrivals& arrivals_;
    sys::BackOnLoop back_;
    // Whether the keeper still holds a notification of an earlier host: a
    // worker of the clicks' own, never behind the diagnosis of failures.
    sys::SerialWorker keeperQuestions_;
    // Last: ends first, while what its work uses still exists.
    TerminalFocus focus_;
};

} // namespace host
