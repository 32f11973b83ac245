#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/agent/TerminalContext.hpp"

namespace host {

// Which runtime each presented notification belongs to and where its agent
// runs, for the most recent `capacity` notifications; older ones are
// forgotten first.
class NotificationRegistry {
public:
    explicit NotificationRegistry(std::size_t capacity);

    using Clock = std::chrono::steady_clock;

    // `shownAt`: when its agent's word was known, which orders it before the
    // requests accepted after it.
    void remember(const std::string& notificationID, const std::string& runtimeID, TerminalContext context = {},
                  Clock::time_point shownAt = Clock::now());
    std::optional<std::string> runtimeOf(std::string_view notificationID) const;
    std::optional<TerminalContext> contextOf(std::string_view notificationID) const;
    // A notification no longer shown: a click can no longer come from it.
    void forget(const std::string& notificationID);
    // The notifications of `runtimeID` shown before `acceptedAt`, when the
    // request of a newer one that took their place was accepted. One shown
    // later came at the same time as that request, and either of the two
    // may be the one that stayed.
    void forgetRuntime(const std::string& runtimeID, Clock::time_point acceptedAt = Clock::time_point::max());
    std::size_t size() const noexcept { return runtimes_.size(); }

private:
    std::size_t capacity_;
    std::deque<std::string> order_;
    struct Entry {
        std::string runtimeID;
        TerminalContext context;
        Clock::time_point shownAt;
    };
    std::unordered_map<std::string, Entry> runtimes_;
};

} // namespace host
