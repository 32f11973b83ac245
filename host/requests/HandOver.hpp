#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/EventLog.hpp"
#include "protocol/Timing.hpp"
#include "system/BackOnLoop.hpp"
#include "system/EventLoop.hpp"

namespace host {

// After a delivered "activate", the broker should report that it handed the
// click to the terminal ("activation_yielded"). When no report comes in time
// and no focus step of the host brought the terminal forward, an event says
// the hand-over is missing.
class HandOver {
public:
    // `deadline`: how long a report may take.
    HandOver(sys::EventLoop& loop, EventLog& log,
             std::chrono::milliseconds deadline = protocol::timing::handOverReportDeadline)
        : loop_(loop), log_(log), deadline_(deadline), back_(loop)
    {
    }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Starts waiting for the report on `notificationID`; on the loop's thread.
    // `noTerminal` says why none may come: the notification's sender runs in
    // no terminal the host knows, so a missing report is no fault.
    void await(const std::string& notificationID, std::optional<std::string> noTerminal = std::nullopt);
    // The report came; on the loop's thread.
    void reported(const std::string& notificationID);
    // A focus step brought the terminal forward: the host did the work, so a
    // missing report is no fault. From any thread; it counts for the click
    // awaited when it reaches the loop, and for nothing once that is over.
    void focused(const std::string& notificationID);

private:
    struct Awaiting {
        sys::EventSource timer;
        std::optional<std::string> noTerminal;
        bool focused = false;
    };
    void expired(const std::string& notificationID);

    sys::EventLoop& loop_;
    EventLog& log_;
    std::chrono::milliseconds deadline_;
    // Each click's state lives and ends with its wait, on the loop's thread.
    std::unordered_map<std::string, Awaiting> awaiting_;
    sys::BackOnLoop back_;
};

// Logs `operation` ("activate", "activation_yielded") answered `outcome`:
// with the runtime of a notification of this host, else with `otherwise`.
void logActivation(EventLog& log, const std::string& operation, protocol::Outcome outcome,
                   const std::string& notificationID, const std::optional<std::string>& runtime,
                   const std::string& otherwise = "not a notification of this host",
                   CodeLocation where = CodeLocation::current());

} // namespace host
