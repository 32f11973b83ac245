#pragma once

#include <functional>
#include <string>

#include "SessionDiagnosis.hpp"
#include "host/EventLog.hpp"
#include "system/BackOnLoop.hpp"
#include "system/EventLoop.hpp"
#include "system/SerialWorker.hpp"

namespace host {

// Why a notification failed, asked of the session (its keeper, its bus) in
// order on one worker, so that the loop never waits for an answer. Nothing
// that an agent waits for is asked here.
class SessionQuestions {
public:
    SessionQuestions(sys::EventLoop& loop, EventLog& log);
    SessionQuestions(const SessionQuestions&) = delete;
    SessionQuestions& operator=(const SessionQuestions&) = delete;

    // Logs `event`, a word other than "delivered" that the broker gave no
    // reason for, once `find` found the reason.
    void logWithReason(LogEvent event, std::function<std::string(SessionDiagnosis&)> find);

private:
    EventLog& log_;
    SessionDiagnosis diagnosis_;
    sys::BackOnLoop back_;
    // Last: ends first, while what its work uses still exists.
    sys::SerialWorker worker_;
};

} // namespace host
