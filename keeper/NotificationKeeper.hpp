#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <systemd/sd-bus.h>

#include "Clicks.hpp"
#include "KeeperConnections.hpp"
#include "KeeperPlace.hpp"
#include "KnownServer.hpp"
#include "Record.hpp"
#include "Refusals.hpp"
#include "Table.hpp"
#include "bus/NotificationSignals.hpp"
#include "protocol/Timing.hpp"
#include "system/EventLoop.hpp"

namespace keeper {

struct ServerCheck;

// The session's notification keeper. Desktop servers send a click only to
// the bus connection that sent the notification, and a broker ends right
// after its status frame; so one process per session bus holds one
// connection for every notification that brokers hand it over its socket
// (KeeperConnections), sends Notify as the server wants it (KnownServer),
// and starts a broker for each click (Clicks). Here: its table, the
// Notify calls, and its lifetime. It ends when it has held nothing for
// `idle`, when the bus goes away, or on SIGTERM (withdrawing what it holds).
// What it holds is in its record (Record), for the keeper that comes
// after a killed one.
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
    // The bus's answer to the keeper's subscriptions. Until it is in, and
    // while the server is being asked, a request's Notify waits: a click
    // must be able to reach us, and the body be written as the server reads it.
    enum class Subscriptions { pending, installed, refused };

    static int onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);

    // What the keeper before this one left in its record.
    void adoptRecord();
    static int onServerPresent(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void awaitAdopted();
    void adoptedTimeUp();
    void confirmRequest(KeeperConnection& connection, const std::string& identifier);

    void received(KeeperConnection& connection, const Message& message);
    void withdrawRequest(KeeperConnection& connection, const std::string& identifier);
    void show(KeeperConnection& connection, protocol::keeper::ShowRequest request);
    void sendWaiting();
    void sendNotify(KeeperConnection& connection);
    // The next request of `thread` that waited for the one before it.
    void sendNextOfThread(const std::string& thread);
    void notifyAnswered(PendingNotify& pending, sd_bus_message* reply);
    void takeAnswer(PendingNotify& pending, sd_bus_message* reply);
    void acknowledged(KeeperConnection& connection, bool standsBehind);
    // Answers, noting a refusal of a notification for the host to ask about.
    bool answer(KeeperConnection& connection, const Message& message);
    void refuse(KeeperConnection& connection, std::string reason);
    void closing(KeeperConnection& connection);

    void serverChanged(const std::string& previous);
    void clicked(const std::string& sender, std::uint32_t id, const std::string& key);
    void clickEnded(const Table::Key& key);
    void withdraw(const HeldNotification& held);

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
    std::optional<KnownServer> server_;
    Subscriptions subscriptions_ = Subscriptions::pending;
    std::optional<bus::NotificationSignals> signals_;
    // Show requests waiting for the subscriptions or the server's description.
    std::list<KeeperConnection*> waiting_;
    // Notify calls the server has not answered yet, their brokers gone or not.
    std::list<std::unique_ptr<PendingNotify>> notifies_;
    // A request that replaces the newest of its thread waits for the Notify
    // of that thread already out: only its answer says what the newest is.
    // Threads with such a call out, and the requests behind each, in arrival order.
    std::set<std::string> replacingThreads_;
    std::map<std::string, std::list<KeeperConnection*>> queuedByThread_;
    // Unconfirmed notifications of the keeper before, which no connection of
    // this one owns: withdrawn when their time is up, unless confirmed.
    std::set<Table::Key> adopted_;
    sys::EventSource adoptedTimer_;
    std::list<std::unique_ptr<ServerCheck>> serverChecks_;
    sys::EventSource terminateSource_;
    sys::EventSource sweepTimer_;
    // Runs while the keeper holds nothing and serves nobody.
    sys::EventSource idleTimer_;
    std::optional<Ending> ending_;
};

} // namespace keeper
