#pragma once

#include <functional>
#include <string>

#include "SessionDiagnosis.hpp"
#include "host/EventLog.hpp"
#include "system/BackOnLoop.hpp"
#include "system/EventLoop.hpp"
#include "system/SerialWorker.hpp"

namespace host {

// Questions to the session that may block (its keeper, its bus), asked in
// order on one worker so that the loop never waits for an answer.
class SessionQuestions {
public:
    SessionQuestions(sys::EventLoop& loop, EventLog& log);
    SessionQuestions(const SessionQuestions&) = delete;
    SessionQuestions& operator=(const SessionQuestions&) = delete;

    // Logs `event`, a word other than "delivered" that the broker gave no
    // reason for, once `find` found the reason.
    void logWithReason(LogEvent event, std::function<std::string(SessionDiagnosis&)> find);

    // Runs `work` on the worker; false when too many questions wait.
    bool ask(std::function<void()> work, sys::SerialWorker::Failed failed);

private:
    EventLog& log_;
    SessionDiagnosis diagnosis_;
    sys::BackOnLoop back_;
    // Last: ends first, while what its work uses still exists.
    sys::SerialWorker worker_;
};

} // namespace host
