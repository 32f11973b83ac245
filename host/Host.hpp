#pragma once

#include <cstddef>

#include "EventLog.hpp"
#include "host/brokers/BrokerRunner.hpp"
#include "host/check/SessionQuestions.hpp"
#include "host/requests/ActivateHandler.hpp"
#include "host/requests/ActivationYieldedHandler.hpp"
#include "host/requests/Arrivals.hpp"
#include "host/requests/HandOver.hpp"
#include "host/requests/NotificationRegistry.hpp"
#include "host/requests/NotifyHandler.hpp"
#include "host/requests/Withdrawal.hpp"
#include "host/server/ClientConnections.hpp"
#include "host/server/ListeningSocket.hpp"
#include "protocol/Presentation.hpp"
#include "system/EventLoop.hpp"

namespace host {

// What the host does about where the user looks (host.conf's when-seen and
// withdraw-on-arrival).
struct SeenChoices {
    bool suppressWhenSeen = true;
    bool withdrawOnArrival = true;
};

// The reference host: accepts agents and brokers on the listening socket,
// answers each request with one status word, and runs a broker for each
// notification. Everything runs on the one event-loop thread; what blocks
// runs on the workers of the parts below.
class Host final {
public:
    // At most `connectionCapacity` clients are held at a time; every
    // notification is shown as `presentation` says.
    Host(sys::EventLoop& loop, ListeningSocket& listening, BrokerRunner& brokers, EventLog& log,
         std::size_t connectionCapacity, protocol::Presentation presentation = {}, SeenChoices seen = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs the start-up "authorize" and begins accepting.
    void start();
    // Notifications from now on are shown as `presentation` says.
    void reconfigure(protocol::Presentation presentation, SeenChoices seen);

private:
    // A whole request: checked, then served by the handler of its kind.
    void dispatch(AgentConnection& connection, const Bytes& frame);
    void serve(AgentConnection& connection, const protocol::NotifyRequest& request);
    void serve(AgentConnection& connection, const protocol::ActivateRequest& request);
    void serve(AgentConnection& connection, const protocol::ActivationYieldedRequest& request);

    ListeningSocket& listening_;
    BrokerRunner& brokers_;
    EventLog& log_;
    NotificationRegistry registry_;
    ClientConnections clients_;
    HandOver handOver_;
    Withdrawal withdrawal_;
    Arrivals arrivals_;
    NotifyHandler notify_;
    ActivateHandler activate_;
    ActivationYieldedHandler activationYielded_;
    // Last: the handlers above hand it the failures to diagnose, and its
    // worker ends first.
    SessionQuestions questions_;
};

} // namespace host
