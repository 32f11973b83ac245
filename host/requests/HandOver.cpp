#include "HandOver.hpp"

#include <memory>

#include <syslog.h>

#include "host/HostLimits.hpp"
#include "host/agent/NotificationTexts.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/Timing.hpp"

namespace host {

void HandOver::await(const std::string& notificationID, std::optional<std::string> noTerminal)
{
    if (awaiting_.size() >= limits::maximumConnections) return;
    awaiting_[notificationID] = loop_.addTimer(protocol::timing::handOverReportDeadline, [this, notificationID,
                                                                                          noTerminal] {
        bool wasFocused = false;
        {
            const std::lock_guard lock(focusedMutex_);
            wasFocused = focused_.erase(notificationID) > 0;
        }
        if (!wasFocused) {
            LogEvent event("activation_yielded", std::nullopt,
                           noTerminal.value_or("missing: the broker handed the click to no terminal, and no focus "
                                               "step brought it forward (is the terminal application running?)"));
            if (noTerminal) event.priority = LOG_INFO;
            event.notificationID = notificationID;
            log_.write(event);
        }
        const auto found = awaiting_.find(notificationID);
        if (found != awaiting_.end()) {
            // Released after this handler returns.
            loop_.releaseLater(std::make_shared<sys::EventSource>(std::move(found->second)));
            awaiting_.erase(found);
        }
    });
}

void HandOver::reported(const std::string& notificationID)
{
    awaiting_.erase(notificationID);
}

void HandOver::focused(const std::string& notificationID)
{
    const std::lock_guard lock(focusedMutex_);
    if (focused_.size() >= limits::maximumConnections) focused_.clear();
    focused_.insert(notificationID);
}

void logActivation(EventLog& log, const std::string& operation, protocol::Outcome outcome,
                   const std::string& notificationID, const std::optional<std::string>& runtime,
                   const std::string& otherwise, CodeLocation where)
{
    LogEvent event(operation, outcome, std::nullopt, where);
    if (runtime) event.runtime = notification_texts::runtimeLabel(*runtime);
    else event.detail = otherwise;
    // Only identifiers reach the log; other strings could forge lines.
    event.notificationID = CorvalaneProtocol::validOpaqueID(notificationID);
    log.write(event);
}

} // namespace host
