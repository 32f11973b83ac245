#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <systemd/sd-bus.h>

#include "KeeperConnections.hpp"
#include "KnownServer.hpp"
#include "Refusals.hpp"
#include "Table.hpp"
#include "Takeover.hpp"
#include "protocol/KeeperMessages.hpp"

namespace keeper {

// A broker's show request, from its frame to its verdict and the broker's
// acknowledgement. It waits for the keeper's subscriptions and the server's
// description (KnownServer), and, when it replaces the newest of its thread,
// for the Notify of that thread already out; the server's answer to its
// Notify is the verdict. A shown notification is held in the table, and
// stands once its broker acknowledges it. The host's withdrawal reaches a
// notification at any of these steps.
class Shows {
public:
    struct Lifetimes {
        std::chrono::duration<double> usual;
        // notification-daemon's (KnownServer::silent).
        std::chrono::duration<double> silentServer;
    };

    struct Handlers {
        // Closes what the server shows for a notification let go of.
        std::function<void(const HeldNotification&)> withdraw;
        // A Notify call or a held notification went.
        std::function<void()> changed;
    };

    // `busAddress`: the keeper's bus, the only one whose requests it takes.
    // The connections answered are those of `connections`; what was refused
    // is noted in `refusals`, and `takeover` has what a killed keeper showed.
    Shows(sd_bus* bus, std::string busAddress, Lifetimes lifetimes, Table& table, Takeover& takeover,
          KeeperConnections& connections, Refusals& refusals, Handlers handlers);
    Shows(const Shows&) = delete;
    Shows& operator=(const Shows&) = delete;
    ~Shows();

    // Asks the server for its description, as the keeper starts.
    void askServer();
    // The bus answered the keeper's subscriptions: without them a click
    // could not reach it, and nothing is shown.
    void subscribed(bool installed);
    // The server's name changed hands: it is asked again when a request waits.
    void serverChanged();

    void show(KeeperConnection& connection, protocol::keeper::ShowRequest request);
    // The broker's word on its shown notification (KeeperConnections).
    void acknowledged(KeeperConnection& connection, bool standsBehind);
    // The connection is about to go: its Notify call goes on without it.
    void closing(KeeperConnection& connection);
    // The host withdraws what is shown for its notification `identifier`:
    // held, awaiting the server's answer, or not yet sent. Returns how many
    // were held or awaited the server.
    std::size_t withdraw(const std::string& identifier);

    // A Notify call awaits the server's answer.
    bool awaitsServer() const noexcept { return !notifies_.empty(); }

private:
    // The bus's answer to the keeper's subscriptions. Until it is in, and
    // while the server is being asked, a request's Notify waits: a click
    // must be able to reach us, and the body be written as the server reads it.
    enum class Subscriptions { pending, installed, refused };

    static int onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);

    void sendWaiting();
    void sendNotify(KeeperConnection& connection);
    // The next request of `thread` that waited for the one before it.
    void sendNextOfThread(const std::string& thread);
    void notifyAnswered(PendingNotify& pending, sd_bus_message* reply);
    void takeAnswer(PendingNotify& pending, sd_bus_message* reply);
    // The broker hears the id its notification is shown under, and is to acknowledge it.
    void answerShown(KeeperConnection& connection);
    // Answers, noting a refusal of a notification for the host to ask about.
    bool answer(KeeperConnection& connection, const Message& message);
    void refuse(KeeperConnection& connection, std::string reason);

    sd_bus* bus_;
    std::string busAddress_;
    Lifetimes lifetimes_;
    Table& table_;
    Takeover& takeover_;
    KeeperConnections& connections_;
    Refusals& refusals_;
    Handlers handlers_;
    KnownServer server_;
    Subscriptions subscriptions_ = Subscriptions::pending;
    // Show requests waiting for the subscriptions or the server's description.
    std::list<KeeperConnection*> waiting_;
    // Notify calls the server has not answered yet, their brokers gone or not.
    std::list<std::unique_ptr<PendingNotify>> notifies_;
    // A request that replaces the newest of its thread waits for the Notify
    // of that thread already out: only its answer says what the newest is.
    // Threads with such a call out, and the requests behind each, in arrival order.
    std::set<std::string> replacingThreads_;
    std::map<std::string, std::list<KeeperConnection*>> queuedByThread_;
};

} // namespace keeper
