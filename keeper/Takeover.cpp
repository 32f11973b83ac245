/*
 * Moves a previous keeper's entries into the table and asks the bus, without waiting, whether each
 * of their servers is still there. Unconfirmed entries are also noted in `adopted_`, and one timer
 * runs to the earliest of their deadlines. A confirmation or a claim takes the key out of
 * `adopted_`; what remains there unconfirmed at its deadline is removed and withdrawn. The table
 * stays the authority: a key in `adopted_` may outlive its entry and is dropped when the timer
 * next fires.
 */
#include "Takeover.hpp"

#include <chrono>

#include "bus/Connection.hpp"
#include "protocol/Timing.hpp"

namespace keeper {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Whether the server a killed keeper's notifications came from is still on the bus.
struct Takeover::ServerCheck {
    // The reply callback gets a single pointer, so the check carries its Takeover along with the
    // server asked about.
    Takeover* owner = nullptr;
    std::string server;
    bus::Slot call;
};

Takeover::Takeover(sys::EventLoop& loop, sd_bus* bus, Table& table, Handlers handlers)
    : loop_(loop), bus_(bus), table_(table), handlers_(std::move(handlers))
{
}

// Defined here because destroying `serverChecks_` needs the complete ServerCheck, which the header
// only declares.
Takeover::~Takeover() = default;

void Takeover::adopt(std::vector<HeldNotification> left)
{
    const auto now = Clock::now();
    std::set<std::string> servers;
    for (HeldNotification& entry : left) {
        servers.insert(entry.server);
        // Already past its deadline, it never enters the table, so it cannot push out a live
        // entry.
        if (entry.unconfirmedUntil && *entry.unconfirmedUntil <= now) {
            handlers_.withdraw(entry);
            continue;
        }
        // The key is taken before the entry is moved into the table on the next line.
        if (entry.unconfirmedUntil) adopted_.insert(Table::Key{entry.server, entry.serverID});
        if (const std::optional<HeldNotification> oldest = table_.add(std::move(entry))) handlers_.withdraw(*oldest);
    }
    // A server that has left since took its notifications with it.
    for (const std::string& server : servers) {
        auto check = std::make_unique<ServerCheck>();
        check->owner = this;
        check->server = server;
        sd_bus_slot* slot = nullptr;
        bus::MessagePtr call = bus::newMethodCall(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner");
        // When the question cannot be sent, the server's entries stay, as if it were present.
        if (!call || sd_bus_message_append(call.get(), "s", server.c_str()) < 0 ||
            sd_bus_call_async(bus_, &slot, call.get(), &Takeover::onServerPresent, check.get(),
                              bus::microseconds(protocol::timing::serverReplyTimeout)) < 0)
            continue;
        check->call.reset(slot);
        serverChecks_.push_back(std::move(check));
    }
    awaitAdopted();
}

int Takeover::onServerPresent(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* check = static_cast<ServerCheck*>(userdata);
    return bus::guarded("whether the last keeper's server is on the bus", [&] {
        // Only a clear "no" removes entries: an error reply, a timeout included, or an unreadable
        // one counts as present.
        int present = 1;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "b", &present) < 0)
            present = 1;
        Takeover& takeover = *check->owner;
        // Copied because the erase below frees `check`.
        const std::string server = check->server;
        // sd-bus holds the call's slot while this runs.
        std::erase_if(takeover.serverChecks_,
                      [check](const std::unique_ptr<ServerCheck>& held) { return held.get() == check; });
        // Nothing is withdrawn here, as the server that showed these is gone.
        if (present == 0 && !takeover.table_.removeServer(server).empty()) takeover.handlers_.changed();
    });
}

// Arms the timer for the earliest deadline only. With deadlines 5 s and 9 s away it fires after 5
// s, and `adoptedTimeUp` then arms it for the remaining 4 s.
void Takeover::awaitAdopted()
{
    std::optional<Clock::time_point> next;
    for (const Table::Key& key : adopted_) {
        const HeldNotification* held = table_.find(key.first, key.second);
        if (held != nullptr && held->unconfirmedUntil && (!next || *held->unconfirmedUntil < *next))
            next = held->unconfirmedUntil;
    }
    if (!next) return adoptedTimer_.disable();
    // The cast drops any fraction of a microsecond. Should the timer fire that little too soon,
    // `adoptedTimeUp` keeps the entry and arms again.
    const auto after = std::chrono::duration_cast<std::chrono::microseconds>(*next - Clock::now());
    if (adoptedTimer_)
        adoptedTimer_.rearm(after);
    else
        adoptedTimer_ = loop_.addTimer(after, [this] { adoptedTimeUp(); });
}

void Takeover::adoptedTimeUp()
{
    const auto now = Clock::now();
    for (auto key = adopted_.begin(); key != adopted_.end();) {
        const HeldNotification* held = table_.find(key->first, key->second);
        // Confirmed, evicted or otherwise removed in the meantime: only the key is left to drop.
        if (held == nullptr || !held->unconfirmedUntil) {
            key = adopted_.erase(key);
        } else if (*held->unconfirmedUntil <= now) {
            if (const auto removed = table_.remove(key->first, key->second)) handlers_.withdraw(*removed);
            key = adopted_.erase(key);
        } else {
            ++key;
        }
    }
    handlers_.changed();
    awaitAdopted();
}

bool Takeover::confirm(const std::string& identifier)
{
    // Asked first, so that an entry confirmed earlier, which `unconfirmedOf` no longer finds,
    // still gives true.
    bool holds = table_.holdsRequest(identifier);
    if (const HeldNotification* unconfirmed = table_.unconfirmedOf(identifier)) {
        const Table::Key key{unconfirmed->server, unconfirmed->serverID};
        adopted_.erase(key);
        holds = table_.confirm(key, identifier);
    }
    return holds;
}

std::optional<Table::Key> Takeover::claim(const std::string& identifier)
{
    const HeldNotification* shown = table_.unconfirmedOf(identifier);
    if (shown == nullptr) return std::nullopt;
    const Table::Key key{shown->server, shown->serverID};
    // Only an adopted entry can be claimed, and only once. It stays unconfirmed in the table, but
    // the timer here no longer withdraws it.
    if (adopted_.erase(key) == 0) return std::nullopt;
    return key;
}

} // namespace keeper
