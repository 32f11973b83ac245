#pragma once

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

    void remember(const std::string& notificationID, const std::string& runtimeID, TerminalContext context = {});
    std::optional<std::string> runtimeOf(std::string_view notificationID) const;
    std::optional<TerminalContext> contextOf(std::string_view notificationID) const;
    // A notification no longer shown: a click can no longer come from it.
    void forget(const std::string& notificationID);
    // Every notification of `runtimeID`: a newer one took their place.
    void forgetRuntime(const std::string& runtimeID);
    std::size_t size() const noexcept { return runtimes_.size(); }

private:
    std::size_t capacity_;
    std::deque<std::string> order_;
    struct Entry {
        std::string runtimeID;
        TerminalContext context;
    };
    std::unordered_map<std::string, Entry> runtimes_;
};

} // namespace host
