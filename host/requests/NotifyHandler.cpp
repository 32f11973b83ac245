#include "NotifyHandler.hpp"

#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "host/HostLimits.hpp"
#include "host/agent/AgentProcess.hpp"
#include "host/agent/Attribution.hpp"
#include "host/agent/NotificationTexts.hpp"
#include "host/brokers/BrokerCommands.hpp"
#include "host/focus/windows/Desktop.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/NotificationID.hpp"
#include "protocol/Timing.hpp"

namespace host {

using protocol::Outcome;

namespace {

// Where the agent with pid `agent` runs, from its process; on a worker.
TerminalContext agentContext(pid_t agent)
{
    // The agent tool waits for this answer, so its pid is still its own.
    const std::optional<AgentProcess> process = readAgentProcess("/proc", agent, ::geteuid());
    if (!process) return {};
    return terminalContext(*process);
}

// Readings begun at accept while this many wait for the worker at most.
constexpr std::size_t prefetchedReadings = 8;

} // namespace

NotifyHandler::NotifyHandler(sys::EventLoop& loop, ClientConnections& clients, BrokerRunner& brokers, EventLog& log,
                             NotificationRegistry& registry, SessionQuestions& questions, Withdrawal& withdrawal,
                             Arrivals& arrivals, protocol::Presentation presentation, bool suppressWhenSeen)
    : clients_(clients), brokers_(brokers), log_(log), registry_(registry), questions_(questions),
      withdrawal_(withdrawal), arrivals_(arrivals), presentation_(presentation), suppressWhenSeen_(suppressWhenSeen),
      sight_(desktopSession(processEnvironment()), ::geteuid()), home_(CorvalaneProtocol::homeDirectory()),
      back_(loop), snapshots_(limits::maximumConnections)
{
}

void NotifyHandler::accepted(const AgentConnection& connection)
{
    // Beyond a few waiting, the reading is left for the request: a flood of
    // clients that never send one must not hold up the agents that do.
    if (snapshots_.waiting() >= prefetchedReadings) return;
    const std::uint64_t serial = connection.serial();
    if (startReading(serial, connection.peer())) readings_.emplace(serial, Reading{});
}

bool NotifyHandler::startReading(std::uint64_t serial, pid_t peer)
{
    return snapshots_.post(
        [this, serial, peer] {
            back_([this, serial, context = agentContext(peer)]() mutable {
                contextRead(serial, std::move(context), true);
            });
        },
        [this, serial](const char*, const char*) { back_([this, serial] { contextRead(serial, {}, false); }); });
}

void NotifyHandler::finished(std::uint64_t serial)
{
    const auto found = readings_.find(serial);
    // One still being read is dropped when the reading comes back.
    if (found != readings_.end() && found->second.context) readings_.erase(found);
}

void NotifyHandler::contextRead(std::uint64_t serial, TerminalContext context, bool read)
{
    const auto found = readings_.find(serial);
    if (found == readings_.end()) return;
    if (found->second.request) {
        const protocol::NotifyRequest request = std::move(*found->second.request);
        readings_.erase(found);
        return readThenPresent(serial, request, std::move(context), read);
    }
    if (clients_.find(serial) == nullptr) return (void)readings_.erase(found);
    found->second.context = std::move(context);
    found->second.read = read;
}

void NotifyHandler::readThenPresent(std::uint64_t serial, const protocol::NotifyRequest& request,
                                    TerminalContext context, bool read)
{
    // Where it runs is for the click only; the notification goes without.
    if (read) lookThenPresent(serial, request, std::move(context));
    else present(serial, request, {});
}

void NotifyHandler::serve(AgentConnection& connection, const protocol::NotifyRequest& request)
{
    const std::uint64_t serial = connection.serial();
    if (!CorvalaneProtocol::validOpaqueID(request.runtimeID)) {
        log_.write(LogEvent("notify", Outcome::unavailable,
                            "runtime_id is not an identifier (unpadded base64url of 16 to 96 bytes; see "
                            "corvalane-host --check)"));
        connection.answer(Outcome::unavailable);
        return;
    }
    // Read since the client was accepted, or on its way.
    if (const auto found = readings_.find(serial); found != readings_.end()) {
        if (!found->second.context) {
            found->second.request = request;
            return;
        }
        TerminalContext context = std::move(*found->second.context);
        const bool read = found->second.read;
        readings_.erase(found);
        return readThenPresent(serial, request, std::move(context), read);
    }
    // Reading the agent's process may be slow; the loop does not wait for it.
    readings_.emplace(serial, Reading{std::nullopt, false, request});
    // With no worker free, the notification goes without where its agent runs.
    if (!startReading(serial, connection.peer())) {
        readings_.erase(serial);
        present(serial, request, {});
    }
}

void NotifyHandler::lookThenPresent(std::uint64_t serial, const protocol::NotifyRequest& request,
                                    TerminalContext context)
{
    const DesktopSession session = sight_.sessionFor(context);
    const bool placed = context.emulator || context.x11Window || context.tmux;
    const AgentConnection* connection = clients_.find(serial);
    if (!(suppressWhenSeen_ || arrivals_.enabled()) || !placed || connection == nullptr || !session ||
        session.desktop->openFocus == nullptr)
        return present(serial, request, std::move(context));
    // A broker still gets its run allowance: the look ends before that.
    const auto answerBy = connection->acceptedAt() + protocol::timing::notifyAnswerBudget -
                          protocol::timing::brokerRunAllowance;
    auto shared = std::make_shared<const TerminalContext>(std::move(context));
    if (!sights_)
        sights_ = std::make_unique<FocusQueue>(sightWorkers, limits::maximumConnections, protocol::timing::sightBound);
    sights_->post(
        "notify " + std::to_string(serial),
        [this, serial, request, shared, answerBy](const sys::Deadline& deadline) {
            Sight sight = sight_.check(*shared, sys::Deadline{std::min(deadline.at, answerBy), deadline.stop},
                                       deadline.at <= answerBy);
            back_([this, serial, request, shared, sight = std::move(sight)] { present(serial, request, *shared, sight); });
        },
        [this, serial, request, shared](const std::string& why) {
            back_([this, serial, request, shared, why] {
                present(serial, request, *shared, Sight{false, SightLevel::none, "not looked at: " + why});
            });
        });
}

void NotifyHandler::present(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context,
                            std::optional<Sight> sight)
{
    try {
        startPresenting(serial, request, std::move(context), sight);
    } catch (const std::exception& failure) {
        // Before a broker took it (no randomness, no memory): nothing is shown.
        LogEvent event("notify", Outcome::failed, std::string("the host could not start it: ") + failure.what());
        event.runtime = notification_texts::runtimeLabel(request.runtimeID);
        log_.write(event);
        clients_.answer(serial, Outcome::failed);
    }
}

void NotifyHandler::startPresenting(std::uint64_t serial, const protocol::NotifyRequest& request,
                                    TerminalContext context, const std::optional<Sight>& sight)
{
    // A connection being served waits for its answer: it is still here.
    const AgentConnection* connection = clients_.find(serial);
    if (connection == nullptr) return;
    const std::optional<std::string> terminal = describeTerminal(context);
    const auto explained = [&](const std::string& what) { return terminal ? *terminal + "; " + what : what; };
    if (sight && sight->seen && suppressWhenSeen_) {
        // The user is there: the request is carried out without a banner.
        LogEvent event("notify", Outcome::delivered,
                       explained("not shown: the user is looking at the agent's " +
                                 std::string(sightLevelName(sight->level)) + " (" + sight->detail + ")"));
        event.runtime = notification_texts::runtimeLabel(request.runtimeID);
        log_.write(event);
        clients_.answer(serial, Outcome::delivered);
        return;
    }
    const std::string notificationID = protocol::freshNotificationID();
    const protocol::PresentCommand command =
        presentCommand(notificationID, request, attribution(context, request.runtimeID, home_));
    // The broker, and the keeper it leaves behind, hand a click to this
    // terminal; it shows as the settings are now.
    BrokerRunner::Beside beside{{}, presentation_};
    if (context.emulator && context.emulator->applicationID) beside.terminal = *context.emulator->applicationID;
    LogEvent event("notify");
    event.detail = terminal;
    if (sight) event.detail = explained(sight->seen ? "shown although the user is looking at it (when-seen = show)"
                                                    : "shown: " + sight->detail);
    event.runtime = notification_texts::runtimeLabel(request.runtimeID);
    event.notificationID = notificationID;
    event.title = command.title;
    event.summary = command.visibleSummary;
    // The client's clock started at its connect, not when its request was whole.
    brokers_.submit(protocol::encode(command), connection->acceptedAt() + protocol::timing::notifyAnswerBudget,
                    [this, serial, event, runtimeID = request.runtimeID, context = std::move(context),
                     replaces = presentation_.replace, seenNow = sight && sight->seen,
                     acceptedAt = connection->acceptedAt()](BrokerRunner::Ending ending) mutable {
                        const std::string id = *event.notificationID;
                        // The notification stands only for an agent about to
                        // hear "delivered": confirmed right before the reply.
                        if (ending.outcome == Outcome::delivered &&
                            !(clients_.awaitsAnswer(serial) && ending.confirm())) {
                            ending.outcome = Outcome::failed;
                            ending.why = "\"delivered\" could no longer be passed on";
                            ending.brokerUnheard = true;
                        }
                        if (ending.outcome == Outcome::delivered) {
                            // It took the place of the agent's older ones shown
                            // before it was asked for: their clicks can no longer come.
                            // (As the broker was told, whatever a reload changed since.)
                            if (replaces) registry_.forgetRuntime(runtimeID, acceptedAt);
                            registry_.remember(id, runtimeID, context);
                            // Straight after the confirmation: nothing in between,
                            // a log line's write included, lets another process
                            // run first, so a host killed now most likely dies
                            // with the two agreeing.
                            clients_.answer(serial, ending.outcome, [this, id] {
                                withdrawal_.withdraw(id, "the agent did not take \"delivered\" in time");
                            });
                            if (replaces) arrivals_.replaced(runtimeID);
                            arrivals_.shown(id, runtimeID, context, seenNow);
                        } else {
                            clients_.answer(serial, ending.outcome);
                            // It may have shown the notification before it was stopped.
                            if (ending.brokerUnheard) withdrawal_.withdraw(id, "the broker's word never came");
                        }
                        event.outcome = std::string(protocol::toWord(ending.outcome));
                        if (ending.why) event.detail = ending.why;
                        if (ending.outcome == Outcome::delivered || ending.why) log_.write(event);
                        else questions_.logWithReason(event, [id](SessionDiagnosis& diagnosis) {
                            return diagnosis.presentFailed(id);
                        });
                    },
                    std::move(beside), [this, serial] {
                        const AgentConnection* waiting = clients_.find(serial);
                        return waiting != nullptr && waiting->awaitingAnswer() ? waiting->descriptor() : -1;
                    });
}

} // namespace host
