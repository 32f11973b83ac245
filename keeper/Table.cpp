/*
 * Keeps the notifications in a list in order of arrival, with a map from key to list iterator for
 * direct lookup. Both hold the same entries: what is added to or erased from one is added to or
 * erased from the other, and a list iterator survives changes to other entries. The observer is
 * told only after both are up to date. Lookups by request or thread walk the list instead.
 */
#include "Table.hpp"

namespace keeper {

// A capacity of 0 becomes 1; with 0, `add` would take the front of an empty list.
Table::Table(std::size_t capacity, Observer observer)
    : capacity_(capacity > 0 ? capacity : 1), observer_(std::move(observer))
{
}

std::optional<HeldNotification> Table::add(HeldNotification held)
{
    // Made before `held` is moved into the list, which may leave its server name empty.
    Key key{held.server, held.serverID};
    // One in the same place is replaced, not gone.
    if (const auto same = byKey_.find(key); same != byKey_.end()) {
        // Done before the capacity check: replacing one of 3 entries at a capacity of 3 leaves 2,
        // so nothing is evicted. The observer gets no `gone` for it, only `held` with the same
        // key.
        order_.erase(same->second);
        byKey_.erase(same);
    }
    std::optional<HeldNotification> evicted;
    if (order_.size() >= capacity_) evicted = remove(order_.front().server, order_.front().serverID);
    order_.push_back(std::move(held));
    byKey_.emplace(std::move(key), std::prev(order_.end()));
    if (observer_.held) observer_.held(order_.back());
    return evicted;
}

const HeldNotification* Table::unconfirmedOf(const std::string& requestIdentifier) const
{
    for (const HeldNotification& held : order_)
        if (held.unconfirmedUntil && held.requestIdentifier == requestIdentifier) return &held;
    return nullptr;
}

bool Table::confirm(const Key& key, const std::string& requestIdentifier)
{
    const auto found = byKey_.find(key);
    if (found == byKey_.end() || found->second->requestIdentifier != requestIdentifier) return false;
    // Confirming again still returns true, but the observer hears only of the first time.
    if (found->second->unconfirmedUntil) {
        found->second->unconfirmedUntil.reset();
        if (observer_.held) observer_.held(*found->second);
    }
    return true;
}

// Changes made through the pointer do not reach the observer. The server and serverID must stay as
// they are, since `byKey_` files the entry under them.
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

// A clicked entry without a token is passed over, so a later one can still supply it.
std::string Table::clickTokenOf(const std::string& requestIdentifier) const
{
    for (const HeldNotification& held : order_)
        if (held.clicked && held.requestIdentifier == requestIdentifier && !held.activationToken.empty())
            return held.activationToken;
    return {};
}

std::optional<HeldNotification> Table::remove(const std::string& server, std::uint32_t serverID)
{
    const auto found = byKey_.find(Key{server, serverID});
    if (found == byKey_.end()) return std::nullopt;
    HeldNotification held = std::move(*found->second);
    order_.erase(found->second);
    byKey_.erase(found);
    // The key comes from `held`, not from `server`: `add` passes a reference into the front entry
    // itself, which is destroyed by now.
    if (observer_.gone) observer_.gone(Key{held.server, held.serverID});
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
        // Copied first, since the observer needs the key after the entry is moved out and erased.
        Key key{at->server, at->serverID};
        byKey_.erase(key);
        removed.push_back(std::move(*at));
        at = order_.erase(at);
        if (observer_.gone) observer_.gone(key);
    }
    return removed;
}

std::vector<HeldNotification> Table::removeServer(const std::string& server)
{
    return removeIf([&server](const HeldNotification& held) { return held.server == server; });
}

std::vector<HeldNotification> Table::removeExpired(std::chrono::steady_clock::time_point now)
{
    // An entry whose `expires` equals `now` is already expired.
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
