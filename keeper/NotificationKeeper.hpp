#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include <systemd/sd-bus.h>

#include "Clicks.hpp"
#include "KeeperConnections.hpp"
#include "KeeperPlace.hpp"
#include "Record.hpp"
#include "Refusals.hpp"
#include "ServerSignals.hpp"
#include "Shows.hpp"
#include "Table.hpp"
#include "Takeover.hpp"
#include "protocol/Timing.hpp"
#include "system/EventLoop.hpp"

namespace keeper {

// The session's notification keeper. Desktop servers send a click only to
// the bus connection that sent the notification, and a broker ends right
// after its status frame; so one process per session bus holds one
// connection for every notification that brokers hand it over its socket
// (KeeperConnections), shows each (Shows), heeds the server's signals for
// them (ServerSignals) and starts a broker for each click (Clicks). What it
// holds is in its record (Record), for the keeper that comes after a killed
// one (Takeover). Here: those parts put together, each request to the part
// that answers it, and the keeper's lifetime. It ends when it has held
// nothing for `idle`, when the bus goes away, or on SIGTERM (withdrawing what
// it holds).
class NotificationKeeper {
public:
    // Why serve() returned. Every end but the first has removed the keeper's
    // socket and lock names; only `terminated` has withdrawn what it held.
    enum class Ending {
        // The socket it was handed takes no connections: nothing was served.
        notListening,
        // The loop would not watch the socket.
        cannotWatch,
        // It held nothing for its idle bound.
        idle,
        // SIGTERM.
        terminated,
        // The loop ended without it: the session bus went away.
        busGone,
    };

    struct Settings {
        std::chrono::duration<double> lifetime = protocol::timing::notificationLifetime;
        std::chrono::duration<double> silentServerLifetime = protocol::timing::silentServerLifetime;
        std::chrono::duration<double> idle = protocol::timing::keeperIdle;
        std::chrono::duration<double> sweep = protocol::timing::keeperSweep;
        std::chrono::duration<double> clickBound = protocol::timing::clickBound;
        std::size_t capacity = 10000;
    };

    NotificationKeeper(sys::EventLoop& loop, sd_bus* bus, KeeperPlace place, Settings settings);
    ~NotificationKeeper();
    NotificationKeeper(const NotificationKeeper&) = delete;
    NotificationKeeper& operator=(const NotificationKeeper&) = delete;

    // Serves brokers on the listening socket `listening`, holding `lock` (the
    // keeper's lock file, locked) until it ends, on the calling thread, which
    // must be the loop's. SIGTERM stays blocked on that thread. The process's
    // signal dispositions are the caller's: click brokers are to be reaped.
    [[nodiscard]] Ending serve(int listening, int lock);

private:
    void received(KeeperConnection& connection, const Message& message);
    // Answers a question with one frame, and lets the connection go.
    void reply(KeeperConnection& connection, const Message& answer);
    void withdraw(const HeldNotification& held);
    void clickEnded(const Table::Key& key);

    void sweep();
    bool idle() const;
    std::chrono::microseconds idleBound() const;
    // After anything ended: an idle keeper starts its idle bound afresh.
    void considerIdle();
    void idleTimeUp();
    Ending end(Ending why);

    sys::EventLoop& loop_;
    sd_bus* bus_;
    KeeperPlace place_;
    Settings settings_;
    Record record_;
    // Off while the record is read, and once it is removed.
    bool recording_ = false;
    Table table_;
    Refusals refusals_;
    KeeperConnections connections_;
    Clicks clicks_;
    Takeover takeover_;
    Shows shows_;
    std::optional<ServerSignals> signals_;
    sys::EventSource terminateSource_;
    sys::EventSource sweepTimer_;
    // Runs while the keeper holds nothing and serves nobody.
    sys::EventSource idleTimer_;
    std::optional<Ending> ending_;
};

} // namespace keeper
