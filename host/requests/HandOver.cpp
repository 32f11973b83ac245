/*
 * Keeps one timed wait for each delivered click. await() starts it, reported() ends it early, and
 * focused() only marks it, so that expired() drops it at the deadline without logging a missing
 * hand-over.
 */
#include "HandOver.hpp"

#include <syslog.h>

#include "host/HostLimits.hpp"
#include "host/agent/NotificationTexts.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/Timing.hpp"

namespace host {

void HandOver::await(const std::string& notificationID, std::optional<std::string> noTerminal)
{
    // At the limit a new id gets no wait and so no event; an id already waiting may restart, as
    // the map does not grow.
    if (awaiting_.size() >= limits::maximumConnections && !awaiting_.contains(notificationID)) return;
    // A click again on the same notification starts its wait afresh.
    awaiting_[notificationID] = Awaiting{loop_.addTimer(deadline_, [this, notificationID] { expired(notificationID); }),
                                         std::move(noTerminal), false};
}

void HandOver::expired(const std::string& notificationID)
{
    const auto found = awaiting_.find(notificationID);
    if (found == awaiting_.end()) return;
    if (!found->second.focused) {
        const std::optional<std::string>& noTerminal = found->second.noTerminal;
        LogEvent event("activation_yielded", std::nullopt,
                       noTerminal.value_or("missing: the broker handed the click to no terminal, and no focus "
                                           "step brought it forward (is the terminal application running?)"));
        if (noTerminal) event.priority = LOG_INFO;
        event.notificationID = notificationID;
        log_.write(event);
    }
    // Its timer, whose handler this is, is released after the handler returns.
    loop_.releaseLater(std::move(found->second.timer));
    // The handler's own captured id is what notificationID refers to, so it must outlive this
    // erase by key position.
    awaiting_.erase(found);
}

void HandOver::reported(const std::string& notificationID)
{
    // Erasing the entry drops its timer too; an id that is not awaited changes nothing.
    awaiting_.erase(notificationID);
}

void HandOver::focused(const std::string& notificationID)
{
    back_([this, notificationID] {
        const auto found = awaiting_.find(notificationID);
        // A click whose wait has already ended is left alone, as no entry is found.
        if (found != awaiting_.end()) found->second.focused = true;
    });
}

void logActivation(EventLog& log, const std::string& operation, protocol::Outcome outcome,
                   const std::string& notificationID, const std::optional<std::string>& runtime,
                   const std::string& otherwise, CodeLocation where)
{
    // The location defaults at the call, so the event carries the caller's place and not this one.
    LogEvent event(operation, outcome, std::nullopt, where);
    if (runtime) event.runtime = notification_texts::runtimeLabel(*runtime);
    else event.detail = otherwise;
    // Only identifiers reach the log; other strings could forge lines.
    event.notificationID = CorvalaneProtocol::validOpaqueID(notificationID);
    log.write(event);
}

} // namespace host
