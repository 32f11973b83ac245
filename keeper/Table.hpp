#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keeper {

// A notification the session's keeper holds: shown by `server` (its unique
// bus name) under `serverID`, for the host's `requestIdentifier`.
struct HeldNotification {
    std::string server;
    std::uint32_t serverID = 0;
    std::string requestIdentifier;
    // The terminal application its click is handed to; empty for the default.
    std::string terminal;
    std::string activationToken;
    std::chrono::steady_clock::time_point expires;
    // A broker is handling its click.
    bool clicked = false;
    // The host's native group: one agent's notifications share it.
    std::string thread{};
    // Until its broker confirms it: when it goes unless confirmed by then.
    std::optional<std::chrono::steady_clock::time_point> unconfirmedUntil{};
    // Taken over from the record of a keeper before this one.
    bool inherited = false;
};

// The keeper's notifications, oldest first, at most `capacity` of them.
class Table {
public:
    using Key = std::pair<std::string, std::uint32_t>;

    // Told of every entry that is added or changed, and of every key that goes.
    struct Observer {
        std::function<void(const HeldNotification&)> held;
        std::function<void(const Key&)> gone;
    };

    explicit Table(std::size_t capacity, Observer observer = {});

    // Adds `held` as the newest. When the table is full, the oldest is taken
    // out to make room and returned, for the caller to withdraw. An entry
    // with the same key is replaced.
    std::optional<HeldNotification> add(HeldNotification held);
    HeldNotification* find(const std::string& server, std::uint32_t serverID);
    // The newest unclicked entry of `thread`, the one a newer notification of
    // that thread replaces.
    const HeldNotification* newestOfThread(const std::string& thread) const;
    // Whether any entry, clicked or not, is shown for the host's `requestIdentifier`.
    bool holdsRequest(const std::string& requestIdentifier) const;
    // The entry of the host's `requestIdentifier` still awaiting its confirmation.
    const HeldNotification* unconfirmedOf(const std::string& requestIdentifier) const;
    // Its broker stands behind the entry `key`, shown for `requestIdentifier`
    // (not one that has since taken its place). False when there is none.
    bool confirm(const Key& key, const std::string& requestIdentifier);
    // Every entry, oldest first.
    const std::list<HeldNotification>& entries() const noexcept { return order_; }
    // The activation token of the entry for `requestIdentifier` whose click a
    // broker handles; empty when there is none.
    std::string clickTokenOf(const std::string& requestIdentifier) const;
    std::optional<HeldNotification> remove(const std::string& server, std::uint32_t serverID);
    // Every entry of a server that left the bus.
    std::vector<HeldNotification> removeServer(const std::string& server);
    // Every unclicked entry whose time is up at `now`.
    std::vector<HeldNotification> removeExpired(std::chrono::steady_clock::time_point now);
    std::vector<HeldNotification> removeAll();
    // Every unclicked entry shown for the host's `requestIdentifier`.
    std::vector<HeldNotification> removeRequest(const std::string& requestIdentifier);

    std::size_t size() const noexcept { return order_.size(); }
    bool empty() const noexcept { return order_.empty(); }

private:
    using Order = std::list<HeldNotification>;
    template <typename Predicate> std::vector<HeldNotification> removeIf(Predicate matches);

    std::size_t capacity_;
    Observer observer_;
    Order order_;
    std::map<Key, Order::iterator> byKey_;
};

} // namespace keeper
