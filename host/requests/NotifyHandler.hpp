#pragma once

#include <cstdint>
#include <string>

#include "NotificationRegistry.hpp"
#include "Withdrawal.hpp"
#include "host/EventLog.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/brokers/BrokerRunner.hpp"
#include "host/check/SessionQuestions.hpp"
#include "host/server/ClientConnections.hpp"
#include "protocol/AgentMessages.hpp"
#include "protocol/Presentation.hpp"
#include "system/BackOnLoop.hpp"
#include "system/SerialWorker.hpp"

namespace host {

// Serves "notify": learns where the agent runs (off the loop), has a broker
// present the notification, answers with the broker's word, and remembers a
// delivered notification for its click. A word that may not be true once the
// agent heard it (it did not take "delivered", or the broker was stopped
// unheard) has the notification withdrawn.
class NotifyHandler {
public:
    NotifyHandler(sys::EventLoop& loop, ClientConnections& clients, BrokerRunner& brokers, EventLog& log,
                  NotificationRegistry& registry, SessionQuestions& questions, Withdrawal& withdrawal,
                  protocol::Presentation presentation);
    NotifyHandler(const NotifyHandler&) = delete;
    NotifyHandler& operator=(const NotifyHandler&) = delete;

    void serve(AgentConnection& connection, const protocol::NotifyRequest& request);
    // For the notifications presented from now on.
    void reconfigure(protocol::Presentation presentation) { presentation_ = presentation; }

private:
    // Has a broker present the notification of connection `serial`.
    // Fails the request when the host cannot hand it to a broker.
    void present(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context);
    void startPresenting(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context);

    ClientConnections& clients_;
    BrokerRunner& brokers_;
    EventLog& log_;
    NotificationRegistry& registry_;
    SessionQuestions& questions_;
    Withdrawal& withdrawal_;
    protocol::Presentation presentation_;
    std::string home_;
    sys::BackOnLoop back_;
    // Last: ends first, while what its work uses still exists.
    sys::SerialWorker snapshots_;
};

} // namespace host
