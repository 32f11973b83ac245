#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace host {

// Why notifications fail in this session, in one sentence for a log line:
// what the keeper recorded for a notification, else what the session bus,
// its notification server and the keeper's directory look like now. Blocks
// (bounded); call it on a worker.
class SessionDiagnosis {
public:
    // The reason a broker answered "failed" for `notificationID` without
    // saying why.
    std::string presentFailed(const std::string& notificationID);
    // The reason the start-up "authorize" was not answered "delivered".
    std::string notAuthorized();

private:
    std::string session();

    // A burst of failures shares one look at the bus.
    std::mutex mutex_;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> recent_;
};

} // namespace host
