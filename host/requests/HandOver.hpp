#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "host/EventLog.hpp"
#include "system/EventLoop.hpp"

namespace host {

// After a delivered "activate", the broker should report that it handed the
// click to the terminal ("activation_yielded"). When no report comes in time
// and no focus step of the host brought the terminal forward, an event says
// the hand-over is missing.
class HandOver {
public:
    HandOver(sys::EventLoop& loop, EventLog& log) : loop_(loop), log_(log) {}
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Starts waiting for the report on `notificationID`; on the loop's thread.
    // `noTerminal` says why none may come: the notification's sender runs in
    // no terminal the host knows, so a missing report is no fault.
    void await(const std::string& notificationID, std::optional<std::string> noTerminal = std::nullopt);
    // The report came; on the loop's thread.
    void reported(const std::string& notificationID);
    // A focus step brought the terminal forward: the host did the work, so a
    // missing report is no fault. From any thread.
    void focused(const std::string& notificationID);

private:
    sys::EventLoop& loop_;
    EventLog& log_;
    std::unordered_map<std::string, sys::EventSource> awaiting_;
    std::mutex focusedMutex_;
    std::unordered_set<std::string> focused_;
};

// Logs `operation` ("activate", "activation_yielded") answered `outcome`:
// with the runtime of a notification of this host, else with `otherwise`.
void logActivation(EventLog& log, const std::string& operation, protocol::Outcome outcome,
                   const std::string& notificationID, const std::optional<std::string>& runtime,
                   const std::string& otherwise = "not a notification of this host",
                   CodeLocation where = CodeLocation::current());

} // namespace host
