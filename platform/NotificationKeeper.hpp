#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "LoopMainQueue.hpp"
#include "KeeperChannel.hpp"
#include "KeeperPlace.hpp"
#include "KeeperRefusals.hpp"
#include "KeeperTable.hpp"
#include "dbus/Connection.hpp"
#include "dbus/NotificationSignals.hpp"
#include "protocol/Timing.hpp"

namespace platform {

// The session's notification keeper. Desktop servers send a click only to
// the bus connection that sent the notification, and a broker ends right
// after its status frame; so one process per session bus holds one
// connection for every notification that brokers hand it over its socket,
// and starts a broker for each click. It ends when it has held nothing for
// `idle`, when the bus goes away, or on SIGTERM (withdrawing what it holds).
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
        std::chrono::duration<double> lifetime = timing::notificationLifetime;
        std::chrono::duration<double> silentServerLifetime = timing::silentServerLifetime;
        std::chrono::duration<double> idle = timing::keeperIdle;
        std::chrono::duration<double> sweep = timing::keeperSweep;
        std::chrono::duration<double> clickBound = timing::clickBound;
        std::size_t capacity = 10000;
    };

    NotificationKeeper(LoopMainQueue& loop, sd_bus* bus, keeper::Place place, Settings settings);
    ~NotificationKeeper();
    NotificationKeeper(const NotificationKeeper&) = delete;
    NotificationKeeper& operator=(const NotificationKeeper&) = delete;

    // Serves brokers on the listening socket `listening`, holding `lock` (the
    // keeper's lock file, locked) until it ends, on the calling thread, which
    // must be the loop's. SIGTERM stays blocked on that thread. The process's
    // signal dispositions are the caller's: click brokers are to be reaped.
    [[nodiscard]] Ending serve(int listening, int lock);

private:
    struct Connection;
    struct PendingNotify;
    struct Click;

    static int onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onCapabilities(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onServerInformation(sd_bus_message* reply, void* userdata, sd_bus_error* error);

    void accept();
    void received(Connection& connection);
    void handle(Connection& connection, const Message& message);
    void displaceOldestSilent();
    bool anySilent() const;
    void sendNotify(Connection& connection);
    void notifyAnswered(PendingNotify& pending, sd_bus_message* reply);
    void acknowledged(Connection& connection, bool standsBehind);
    void close(Connection& connection);
    bool answer(Connection& connection, const Message& message);

    void askServer();
    void serverKnown();
    void serverChanged(const std::string& previous);

    void actionInvoked(const std::string& sender, std::uint32_t id, const std::string& key);
    void clickEnded(Click& click);
    void withdraw(const HeldNotification& held);

    void sweep();
    void considerIdle();
    bool idle() const;
    std::chrono::duration<double> idleBound() const;
    void idleCheck();
    Ending end(Ending why);

    LoopMainQueue& loop_;
    sd_bus* bus_;
    keeper::Place place_;
    Settings settings_;
    KeeperTable table_;
    KeeperRefusals refusals_;
    int listening_ = -1;
    int lock_ = -1;
    sys::EventSource acceptSource_;
    sys::EventSource terminateSource_;
    std::optional<Ending> ending_;
    std::optional<dbus::NotificationSignals> signals_;
    bool signalsReady_ = false;
    bool signalsFailed_ = false;

    enum class ServerState { unknown, asking, known };
    ServerState serverState_ = ServerState::unknown;
    int serverAnswersDue_ = 0;
    std::optional<std::vector<std::string>> capabilities_;
    std::string serverName_;
    bool bodyMarkup_ = true;
    dbus::Slot capabilitiesCall_;
    dbus::Slot informationCall_;

    std::list<std::unique_ptr<Connection>> connections_;
    std::list<Connection*> waiting_;
    // Notify calls the server has not answered yet, their brokers gone or not.
    std::list<std::unique_ptr<PendingNotify>> notifies_;
    std::list<std::unique_ptr<Click>> clicks_;
    std::optional<std::chrono::steady_clock::time_point> idleSince_;
    bool idleTimerArmed_ = false;
};

} // namespace platform
