#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <sys/types.h>

#include "Arrivals.hpp"
#include "NotificationRegistry.hpp"
#include "Withdrawal.hpp"
#include "host/EventLog.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/brokers/BrokerRunner.hpp"
#include "host/check/SessionQuestions.hpp"
#include "host/focus/FocusQueue.hpp"
#include "host/focus/sight/SightCheck.hpp"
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
// unheard) has the notification withdrawn. With `suppressWhenSeen`, a
// notification whose agent's pane, tab and window the user is looking at is
// not shown at all: the agent hears "delivered" (the user is there) and the
// log says why; whatever cannot be told is shown.
class NotifyHandler {
public:
    NotifyHandler(sys::EventLoop& loop, ClientConnections& clients, BrokerRunner& brokers, EventLog& log,
                  NotificationRegistry& registry, SessionQuestions& questions, Withdrawal& withdrawal,
                  Arrivals& arrivals, protocol::Presentation presentation, bool suppressWhenSeen);
    NotifyHandler(const NotifyHandler&) = delete;
    NotifyHandler& operator=(const NotifyHandler&) = delete;

    void serve(AgentConnection& connection, const protocol::NotifyRequest& request);
    // For the notifications presented from now on.
    void reconfigure(protocol::Presentation presentation, bool suppressWhenSeen)
    {
        presentation_ = presentation;
        suppressWhenSeen_ = suppressWhenSeen;
    }

    // Looks at where the user is, for this many notifications at once.
    static constexpr std::size_t sightWorkers = 2;

    // A client was accepted: where it runs is read while its request comes,
    // unless the worker has enough to do already. Most clients are agents.
    void accepted(const AgentConnection& connection);
    // It went: whatever was read for it is dropped.
    void finished(std::uint64_t serial);

private:
    // Reads where the client `peer` of `serial` runs on a worker; false when none takes it.
    bool startReading(std::uint64_t serial, pid_t peer);
    // Where the client of `serial` runs has been read (`read`), or could not be.
    void contextRead(std::uint64_t serial, TerminalContext context, bool read);
    // What follows the read: the look when it was read, the notification without where it runs when not.
    void readThenPresent(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context,
                         bool read);
    // Has a broker present the notification of connection `serial`.
    // Fails the request when the host cannot hand it to a broker.
    void present(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context,
                 std::optional<Sight> sight = std::nullopt);
    void startPresenting(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context,
                         const std::optional<Sight>& sight);
    // Where the user looks, asked off the loop when it matters; then present().
    void lookThenPresent(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context);

    ClientConnections& clients_;
    BrokerRunner& brokers_;
    EventLog& log_;
    NotificationRegistry& registry_;
    SessionQuestions& questions_;
    Withdrawal& withdrawal_;
    Arrivals& arrivals_;
    protocol::Presentation presentation_;
    bool suppressWhenSeen_;
    SightCheck sight_;
    std::string home_;
    // Clients whose process is being read, or has been; with the request
    // once it came before the reading was done.
    struct Reading {
        std::optional<TerminalContext> context;
        bool read = false;
        std::optional<protocol::NotifyRequest> request;
    };
    std::unordered_map<std::uint64_t, Reading> readings_;
    sys::BackOnLoop back_;
    // Ending first, while what their work uses still exists. The looks'
    // workers come with the first notification there is a look for.
    std::unique_ptr<FocusQueue> sights_;
    sys::SerialWorker snapshots_;
};

} // namespace host
