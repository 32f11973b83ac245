#include "Table.hpp"

namespace keeper {

Table::Table(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

std::optional<HeldNotification> Table::add(HeldNotification held)
{
    (void)remove(held.server, held.serverID);
    std::optional<HeldNotification> evicted;
    if (order_.size() >= capacity_) evicted = remove(order_.front().server, order_.front().serverID);
    Key key{held.server, held.serverID};
    order_.push_back(std::move(held));
    byKey_.emplace(std::move(key), std::prev(order_.end()));
    return evicted;
}

HeldNotification* Table::find(const std::string& server, std::uint32_t serverID)
{
    const auto found = byKey_.find(Key{server, serverID});
    return found == byKey_.end() ? nullptr : &*found->second;
}

const HeldNotification* Table::newestOfThread(const std::string& thread) const
{
    for (auto at = order_.rbegin(); at != order_.rend(); ++at)
        if (!at->clicked && at->thread == thread) return &*at;
    return nullptr;
}

bool Table::holdsRequest(const std::string& requestIdentifier) const
{
    for (const HeldNotification& held : order_)
        if (held.requestIdentifier == requestIdentifier) return true;
    return false;
}

std::optional<HeldNotification> Table::remove(const std::string& server, std::uint32_t serverID)
{
    const auto found = byKey_.find(Key{server, serverID});
    if (found == byKey_.end()) return std::nullopt;
    HeldNotification held = std::move(*found->second);
    order_.erase(found->second);
    byKey_.erase(found);
    return held;
}

template <typename Predicate> std::vector<HeldNotification> Table::removeIf(Predicate matches)
{
    std::vector<HeldNotification> removed;
    for (auto at = order_.begin(); at != order_.end();) {
        if (!matches(*at)) {
            ++at;
            continue;
        }
        byKey_.erase(Key{at->server, at->serverID});
        removed.push_back(std::move(*at));
        at = order_.erase(at);
    }
    return removed;
}

std::vector<HeldNotification> Table::removeServer(const std::string& server)
{
    return removeIf([&server](const HeldNotification& held) { return held.server == server; });
}

std::vector<HeldNotification> Table::removeExpired(std::chrono::steady_clock::time_point now)
{
    return removeIf([now](const HeldNotification& held) { return !held.clicked && held.expires <= now; });
}

std::vector<HeldNotification> Table::removeRequest(const std::string& requestIdentifier)
{
    return removeIf(
        [&](const HeldNotification& held) { return !held.clicked && held.requestIdentifier == requestIdentifier; });
}

std::vector<HeldNotification> Table::removeAll()
{
    return removeIf([](const HeldNotification&) { return true; });
}

} // namespace keeper
