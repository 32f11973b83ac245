/*
 * Answers a click on a notification, then tries to bring its agent's terminal forward. serve()
 * runs on the loop and leaves the keeper questions to a worker, which posts its findings back so
 * that activate() uses the registry, connections and hand-over state on the loop's thread. Only a
 * delivered click goes on to the focus step and the wait for the broker's report.
 */
#include "ActivateHandler.hpp"

#include <optional>

#include <unistd.h>

#include "host/HostLimits.hpp"
#include "keeper/Inquiry.hpp"
#include "protocol/Timing.hpp"

namespace host {

using protocol::Outcome;


ActivateHandler::ActivateHandler(sys::EventLoop& loop, ClientConnections& clients, EventLog& log,
                                 NotificationRegistry& registry, HandOver& handOver, Arrivals& arrivals)
    : clients_(clients), log_(log), registry_(registry), handOver_(handOver), arrivals_(arrivals), back_(loop),
      keeperQuestions_(limits::maximumConnections),
      focus_(
          [this](const std::string& notificationID, const FocusStep& step) {
              LogEvent event("focus", step.acted ? "done" : "not_done", step.detail);
              event.notificationID = notificationID;
              log_.write(event);
              // A step that did not act leaves the hand-over open, so a missing report can still
              // be logged.
              if (step.acted) handOver_.focused(notificationID);
          },
          desktopSession(processEnvironment()), installedWindowStepFiles(), ::geteuid())
{
}

void ActivateHandler::serve(AgentConnection& connection, const protocol::ActivateRequest& request)
{
    // Serial and id are copied because the work below may run after the connection and the request
    // are gone.
    const std::uint64_t serial = connection.serial();
    const std::string id = request.notificationID;
    if (CorvalaneProtocol::validOpaqueID(id)) {
        // Looked up on the loop, as the registry has no lock; the worker gets only the result.
        const bool known = registry_.runtimeOf(id).has_value();
        // Asked before the answer, while the broker that sent this waits for
        // it: until then the keeper still holds the click and its token.
        const bool taken = keeperQuestions_.post(
            [this, serial, id, known] {
                // Presented by a host that ran before this one? The session's
                // keeper still holds it then, and its click is as good as ours.
                const bool held = !known && keeper::keeperHolds(id, protocol::timing::keeperWithdrawLimit).value_or(false);
                std::string token;
                // No token is asked for an id that is neither known nor held; without one the
                // click still goes on, with an empty token.
                if (known || held) token = keeper::keeperClickToken(id, protocol::timing::keeperWithdrawLimit).value_or("");
                back_([this, serial, id, held, token = std::move(token)] { activate(serial, id, held, token); });
            },
            [this, serial, id](const char*, const char*) { back_([this, serial, id] { activate(serial, id, false, {}); }); });
        if (taken) return;
    }
    activate(serial, id, false, {});
}

void ActivateHandler::activate(std::uint64_t serial, const std::string& notificationID, bool heldFromBefore,
                               const std::string& activationToken)
{
    // judge() looks in the registry again: an id known in serve() but forgotten while the worker
    // ran is answered unavailable.
    const Outcome outcome = judge(notificationID, heldFromBefore);
    // The answer goes first; bringing the terminal forward never delays it.
    clients_.answer(serial, outcome);
    if (outcome != Outcome::delivered) return;
    // Released before the terminal comes forward, or the watch could take that for the user's own
    // arrival.
    arrivals_.clicked(notificationID);
    std::optional<std::string> noTerminal;
    if (std::optional<TerminalContext> context = registry_.contextOf(notificationID)) {
        // The context is described before it is moved into the focus step below.
        if (!describeTerminal(*context))
            noTerminal = context->tool == hostProgramName
                             ? "no hand-over, as expected: the click on the setup check's notification came back, "
                               "and the check ran outside a terminal, so there was none to bring forward"
                             : "no hand-over, as expected: the notification's sender runs in no terminal the host "
                               "knows, so there was none to bring forward";
        focus_.bringForward(notificationID, std::move(*context), activationToken);
    }
    // The wait may start after bringForward(): focused() goes through the loop, so it finds the
    // entry made here.
    handOver_.await(notificationID, std::move(noTerminal));
}

Outcome ActivateHandler::judge(const std::string& notificationID, bool heldFromBefore)
{
    const std::optional<std::string> runtime = registry_.runtimeOf(notificationID);
    const Outcome outcome = runtime || heldFromBefore ? Outcome::delivered : Outcome::unavailable;
    logActivation(log_, "activate", outcome, notificationID, runtime,
                  heldFromBefore ? "presented before this host started; the session's keeper still shows it"
                                 : "not a notification of this host");
    return outcome;
}

} // namespace host
