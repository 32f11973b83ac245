/*
 * Moves the slow search for a failure's reason onto a worker and brings the completed event back
 * to the loop, where it is written.
 */
#include "SessionQuestions.hpp"

#include <memory>

#include "host/HostLimits.hpp"

namespace host {

SessionQuestions::SessionQuestions(sys::EventLoop& loop, EventLog& log)
    : log_(log), back_(loop), worker_(limits::maximumConnections)
{
}

void SessionQuestions::logWithReason(LogEvent event, std::function<std::string(SessionDiagnosis&)> find)
{
    // Shared, so that the search, its failure handler and the refusal below can each complete the
    // same event.
    auto shared = std::make_shared<LogEvent>(std::move(event));
    const auto logWith = [this, shared](std::string reason) {
        back_([this, shared, reason = std::move(reason)] {
            shared->detail = reason;
            log_.write(*shared);
        });
    };
    const bool taken = worker_.post([logWith, this, find = std::move(find)] { logWith(find(diagnosis_)); },
                                    [logWith](const char*, const char* what) {
                                        logWith(std::string("not found: looking failed: ") + what);
                                    });
    // A refused search still leaves a log line, written at once by the caller.
    if (!taken) {
        shared->detail = "not looked for: too many failures at once";
        log_.write(*shared);
    }
}

} // namespace host
