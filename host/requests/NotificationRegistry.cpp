/*
 * Remembers the latest notifications up to a capacity, dropping the oldest first. The map holds
 * the entries and the deque their order of arrival; both must hold the same ids, so each removal
 * touches both.
 */
#include "NotificationRegistry.hpp"

#include <algorithm>

namespace host {

NotificationRegistry::NotificationRegistry(std::size_t capacity) : capacity_(capacity) {}

void NotificationRegistry::remember(const std::string& notificationID, const std::string& runtimeID,
                                    TerminalContext context, Clock::time_point shownAt)
{
    if (capacity_ == 0) return;
    // Ids are fresh random values, so a repeat only refreshes the runtime.
    const auto [entry, inserted] =
        runtimes_.insert_or_assign(notificationID, Entry{runtimeID, std::move(context), shownAt});
    (void)entry;
    if (!inserted) return;
    order_.push_back(notificationID);
    // With capacity 2 and a, b held, adding c makes three, so a goes.
    while (order_.size() > capacity_) {
        runtimes_.erase(order_.front());
        order_.pop_front();
    }
}

void NotificationRegistry::forget(const std::string& notificationID)
{
    // An id found in the map is also in the deque, so the find below cannot return end(), which
    // erase() must not be given.
    if (runtimes_.erase(notificationID) == 0) return;
    order_.erase(std::find(order_.begin(), order_.end(), notificationID));
}

std::optional<std::string> NotificationRegistry::runtimeOf(std::string_view notificationID) const
{
    const auto found = runtimes_.find(std::string(notificationID));
    if (found == runtimes_.end()) return std::nullopt;
    return found->second.runtimeID;
}

std::optional<TerminalContext> NotificationRegistry::contextOf(std::string_view notificationID) const
{
    const auto found = runtimes_.find(std::string(notificationID));
    if (found == runtimes_.end()) return std::nullopt;
    return found->second.context;
}

void NotificationRegistry::forgetRuntime(const std::string& runtimeID, Clock::time_point acceptedAt)
{
    std::erase_if(order_, [&](const std::string& id) {
        const auto found = runtimes_.find(id);
        // Strictly older ones go: with acceptedAt at 5, one shown at 4 is dropped and one shown at
        // 5 stays.
        if (found == runtimes_.end() || found->second.runtimeID != runtimeID || found->second.shownAt >= acceptedAt)
            return false;
        runtimes_.erase(found);
        return true;
    });
}

} // namespace host
