#include "NotificationKeeper.hpp"

#include <algorithm>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bus/NotificationServer.hpp"
#include "protocol/BrokerHandOver.hpp"

namespace keeper {

namespace messages = protocol::keeper;

namespace {

using Clock = std::chrono::steady_clock;

// Notify calls awaiting the server's reply, their brokers gone or not.
constexpr std::size_t maximumPendingNotifies = 1024;
// A click's activation token is handed on; anything longer is not a token.
constexpr std::size_t maximumTokenBytes = 1024;

std::chrono::microseconds microseconds(std::chrono::duration<double> span)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(span);
}

Message refusal(std::string reason)
{
    return messages::encode(messages::ShowAnswer{messages::Refused{std::move(reason)}});
}

} // namespace

// Whether the server a killed keeper's notifications came from is still on the bus.
struct ServerCheck {
    NotificationKeeper* owner = nullptr;
    std::string server;
    bus::Slot call;
};

// A Notify call outlives the broker that asked for it: a server may answer
// after the broker gave up, and the notification it then shows is closed.
struct PendingNotify {
    NotificationKeeper* owner = nullptr;
    std::list<std::unique_ptr<PendingNotify>>::iterator self;
    messages::ShowRequest request;
    // The older notification of its thread that this one takes the place of.
    std::optional<Table::Key> replaces;
    bus::Slot call;
    // The broker still waiting for the server's word; none once it has left
    // or given up, and its agent has heard something else than "delivered".
    KeeperConnection* connection = nullptr;
    // The host withdrew it before the server answered.
    bool withdrawn = false;
};

NotificationKeeper::NotificationKeeper(sys::EventLoop& loop, sd_bus* bus, KeeperPlace place, Settings settings)
    : loop_(loop),
      bus_(bus),
      place_(std::move(place)),
      settings_(settings),
      record_(place_.record, place_.busAddress),
      table_(settings.capacity,
             Table::Observer{
                 .held = [this](const HeldNotification& entry) { if (recording_) record_.held(entry, table_); },
                 .gone = [this](const Table::Key& key) { if (recording_) record_.gone(key, table_); },
             }),
      connections_(loop, KeeperConnections::Handlers{
                             .received = [this](KeeperConnection& connection,
                                                const Message& message) { received(connection, message); },
                             .acknowledged = [this](KeeperConnection& connection,
                                                    bool standsBehind) { acknowledged(connection, standsBehind); },
                             .closing = [this](KeeperConnection& connection) { closing(connection); },
                             .changed = [this] { considerIdle(); },
                         }),
      clicks_(loop, settings.clickBound, [this](const Table::Key& key) { clickEnded(key); })
{
}

NotificationKeeper::~NotificationKeeper() = default;

NotificationKeeper::Ending NotificationKeeper::serve(int listening, int lock)
{
    int accepting = 0;
    socklen_t size = sizeof accepting;
    if (::getsockopt(listening, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || accepting == 0)
        return Ending::notListening;
    (void)::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
    (void)::fcntl(listening, F_SETFD, FD_CLOEXEC);
    (void)::fcntl(lock, F_SETFD, FD_CLOEXEC);

    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &terminate, nullptr) == 0) {
        try {
            // Asked to end (a logout, a kill), the keeper takes its
            // notifications along rather than leave them with nobody to hear
            // a click.
            terminateSource_ = loop_.addSignal(SIGTERM, [this] { (void)end(Ending::terminated); });
        } catch (const std::system_error&) {
            // Then it ends when idle or when the bus goes away.
        }
    }

    if (bus_ != nullptr) {
        // Subscriptions and the server's description go out together; the
        // first request waits for their answers, later ones do not.
        server_.emplace(bus_, [this] { sendWaiting(); });
        signals_.emplace(bus_, bus::NotificationSignals::Handlers{
                                   .actionInvoked = [this](const std::string& sender, std::uint32_t id,
                                                           const std::string& key) { clicked(sender, id, key); },
                                   .activationToken =
                                       [this](const std::string& sender, std::uint32_t id, const std::string& token) {
                                           HeldNotification* held = table_.find(sender, id);
                                           if (held != nullptr && !held->clicked && token.size() <= maximumTokenBytes)
                                               held->activationToken = token;
                                       },
                                   .closed =
                                       [this](const std::string& sender, std::uint32_t id) {
                                           const HeldNotification* held = table_.find(sender, id);
                                           if (held != nullptr && !held->clicked) {
                                               (void)table_.remove(sender, id);
                                               considerIdle();
                                           }
                                       },
                                   .ownerChanged = [this](const std::string& previous) { serverChanged(previous); },
                                   .installed =
                                       [this](bool subscribed) {
                                           subscriptions_ =
                                               subscribed ? Subscriptions::installed : Subscriptions::refused;
                                           sendWaiting();
                                       },
                               });
        server_->ask();
        // Before any broker is served: one whose keeper was killed may be
        // about to confirm what that one showed.
        adoptRecord();
    }

    try {
        connections_.start(listening);
        sweepTimer_ = loop_.addTimer(microseconds(settings_.sweep), [this] { sweep(); });
        idleTimer_ = loop_.addTimer(idleBound(), [this] { idleTimeUp(); });
    } catch (const std::system_error&) {
        return end(Ending::cannotWatch);
    }
    loop_.run();
    return ending_ ? *ending_ : end(Ending::busGone);
}

// The keeper before

void NotificationKeeper::adoptRecord()
{
    // What a killed keeper showed stays on screen with nobody to hear its
    // clicks; without its ids it could never be closed. What its brokers
    // never confirmed goes once they can no longer confirm it; the rest is
    // this keeper's to withdraw, replace and let go of.
    const auto now = Clock::now();
    std::set<std::string> servers;
    for (HeldNotification& entry : record_.read()) {
        servers.insert(entry.server);
        if (entry.unconfirmedUntil && *entry.unconfirmedUntil <= now) {
            withdraw(entry);
            continue;
        }
        if (entry.unconfirmedUntil) adopted_.insert(Table::Key{entry.server, entry.serverID});
        if (const std::optional<HeldNotification> oldest = table_.add(std::move(entry))) withdraw(*oldest);
    }
    record_.rewrite(table_);
    recording_ = true;
    // A server that has left since took its notifications with it.
    for (const std::string& server : servers) {
        auto check = std::make_unique<ServerCheck>();
        check->owner = this;
        check->server = server;
        sd_bus_slot* slot = nullptr;
        bus::MessagePtr call = bus::newMethodCall(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner");
        if (!call || sd_bus_message_append(call.get(), "s", server.c_str()) < 0 ||
            sd_bus_call_async(bus_, &slot, call.get(), &NotificationKeeper::onServerPresent, check.get(),
                              bus::microseconds(protocol::timing::serverReplyTimeout)) < 0)
            continue;
        check->call.reset(slot);
        serverChecks_.push_back(std::move(check));
    }
    awaitAdopted();
}

int NotificationKeeper::onServerPresent(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* check = static_cast<ServerCheck*>(userdata);
    return bus::guarded("whether the last keeper's server is on the bus", [&] {
        int present = 1;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "b", &present) < 0)
            present = 1;
        NotificationKeeper& keeper = *check->owner;
        const std::string server = check->server;
        // sd-bus holds the call's slot while this runs.
        std::erase_if(keeper.serverChecks_,
                      [check](const std::unique_ptr<ServerCheck>& held) { return held.get() == check; });
        if (present == 0 && !keeper.table_.removeServer(server).empty()) keeper.considerIdle();
    });
}

void NotificationKeeper::awaitAdopted()
{
    std::optional<Clock::time_point> next;
    for (const Table::Key& key : adopted_) {
        const HeldNotification* held = table_.find(key.first, key.second);
        if (held != nullptr && held->unconfirmedUntil && (!next || *held->unconfirmedUntil < *next))
            next = held->unconfirmedUntil;
    }
    if (!next) return adoptedTimer_.disable();
    const auto after = std::chrono::duration_cast<std::chrono::microseconds>(*next - Clock::now());
    if (adoptedTimer_)
        adoptedTimer_.rearm(after);
    else
        adoptedTimer_ = loop_.addTimer(after, [this] { adoptedTimeUp(); });
}

void NotificationKeeper::adoptedTimeUp()
{
    const auto now = Clock::now();
    for (auto key = adopted_.begin(); key != adopted_.end();) {
        const HeldNotification* held = table_.find(key->first, key->second);
        if (held == nullptr || !held->unconfirmedUntil) {
            key = adopted_.erase(key);
        } else if (*held->unconfirmedUntil <= now) {
            if (const auto removed = table_.remove(key->first, key->second)) withdraw(*removed);
            key = adopted_.erase(key);
        } else {
            ++key;
        }
    }
    considerIdle();
    awaitAdopted();
}

void NotificationKeeper::confirmRequest(KeeperConnection& connection, const std::string& identifier)
{
    bool holds = table_.holdsRequest(identifier);
    if (const HeldNotification* unconfirmed = table_.unconfirmedOf(identifier)) {
        const Table::Key key{unconfirmed->server, unconfirmed->serverID};
        adopted_.erase(key);
        holds = table_.confirm(key, identifier);
    }
    (void)answer(connection, messages::encode(messages::Confirmed{holds}));
    connections_.close(connection);
}

// Requests

void NotificationKeeper::received(KeeperConnection& connection, const Message& message)
{
    if (messages::isHeldQuery(message)) {
        (void)answer(connection, messages::encode(messages::HeldCount{table_.size()}));
        return connections_.close(connection);
    }
    if (const auto asked = messages::checkWithdrawRequest(message)) return withdrawRequest(connection, asked->identifier);
    if (const auto asked = messages::checkConfirmRequest(message)) return confirmRequest(connection, asked->identifier);
    if (const auto asked = messages::checkHoldsQuery(message)) {
        (void)answer(connection, messages::encode(messages::HoldsAnswer{table_.holdsRequest(asked->identifier)}));
        return connections_.close(connection);
    }
    if (const auto asked = messages::checkRefusalQuery(message)) {
        (void)answer(connection, messages::encode(messages::RefusalReason{refusals_.reasonFor(asked->identifier)}));
        return connections_.close(connection);
    }
    if (auto request = messages::checkShowRequest(message)) return show(connection, std::move(*request));
    connections_.close(connection);
}

void NotificationKeeper::withdrawRequest(KeeperConnection& connection, const std::string& identifier)
{
    const std::vector<HeldNotification> removed = table_.removeRequest(identifier);
    for (const HeldNotification& held : removed) withdraw(held);
    // One the server has not answered yet is closed once its id is known.
    std::size_t count = removed.size();
    for (const auto& pending : notifies_)
        if (!pending->withdrawn && pending->request.identifier == identifier) {
            pending->withdrawn = true;
            ++count;
        }
    // One not yet sent is not sent at all.
    std::vector<KeeperConnection*> unsent;
    for (KeeperConnection* waiting : waiting_)
        if (waiting->request->identifier == identifier) unsent.push_back(waiting);
    for (const auto& [thread, queued] : queuedByThread_)
        for (KeeperConnection* waiting : queued)
            if (waiting->request->identifier == identifier) unsent.push_back(waiting);
    for (KeeperConnection* waiting : unsent) refuse(*waiting, "withdrawn before it was shown");
    (void)answer(connection, messages::encode(messages::WithdrawnCount{count}));
    connections_.close(connection);
}

void NotificationKeeper::show(KeeperConnection& connection, messages::ShowRequest request)
{
    connection.request = std::move(request);
    connection.stage = KeeperConnection::Stage::server;
    if (bus_ == nullptr) return refuse(connection, "no session bus");
    if (connection.request->bus != place_.busAddress) return refuse(connection, "a keeper of another session bus");
    // Its broker asks again after its keeper was killed; that one showed it,
    // and it is this broker's to confirm.
    if (const HeldNotification* shown = table_.unconfirmedOf(connection.request->identifier)) {
        const Table::Key key{shown->server, shown->serverID};
        if (adopted_.erase(key) > 0) {
            connection.shown = key;
            connection.stage = KeeperConnection::Stage::acknowledgement;
            if (!answer(connection, messages::encode(messages::ShowAnswer{messages::Shown{key.second}})))
                acknowledged(connection, false);
            return;
        }
    }
    if (subscriptions_ != Subscriptions::pending && server_->state() == KnownServer::State::known)
        return sendNotify(connection);
    waiting_.push_back(&connection);
    if (server_->state() == KnownServer::State::unknown) server_->ask();
}

void NotificationKeeper::sendWaiting()
{
    if (subscriptions_ == Subscriptions::pending || server_->state() == KnownServer::State::asking) return;
    std::list<KeeperConnection*> ready;
    ready.swap(waiting_);
    for (KeeperConnection* connection : ready) sendNotify(*connection);
}

void NotificationKeeper::sendNotify(KeeperConnection& connection)
{
    if (subscriptions_ == Subscriptions::refused)
        return refuse(connection, "cannot subscribe to the notification server's signals");
    if (notifies_.size() >= maximumPendingNotifies)
        return refuse(connection, "too many notifications await the server");
    if (connection.request->replace && replacingThreads_.contains(connection.request->thread))
        return queuedByThread_[connection.request->thread].push_back(&connection);
    auto owned = std::make_unique<PendingNotify>();
    PendingNotify& pending = *owned;
    pending.owner = this;
    pending.request = *connection.request;
    std::uint32_t replacesID = 0;
    if (pending.request.replace) {
        if (const HeldNotification* older = table_.newestOfThread(pending.request.thread)) {
            replacesID = older->serverID;
            pending.replaces = Table::Key{older->server, older->serverID};
        }
    }
    bus::MessagePtr call = bus::notifyCall(bus_, pending.request, server_->bodyMarkup(), replacesID);
    // A server can take seconds over a Notify; the call waits longer than the
    // broker does, so that a notification shown after its broker gave up is
    // known, and closed.
    sd_bus_slot* slot = nullptr;
    if (!call || sd_bus_call_async(bus_, &slot, call.get(), &NotificationKeeper::onNotifyReply, &pending,
                                   bus::microseconds(protocol::timing::notifyReplyTimeout)) < 0)
        return refuse(connection, "cannot send Notify");
    pending.call.reset(slot);
    pending.connection = &connection;
    connection.pending = &pending;
    notifies_.push_front(std::move(owned));
    pending.self = notifies_.begin();
    if (pending.request.replace) replacingThreads_.insert(pending.request.thread);
}

void NotificationKeeper::sendNextOfThread(const std::string& thread)
{
    // A request refused on the way leaves the thread free for the next one.
    while (!replacingThreads_.contains(thread)) {
        const auto queued = queuedByThread_.find(thread);
        if (queued == queuedByThread_.end()) return;
        KeeperConnection* next = queued->second.front();
        queued->second.pop_front();
        if (queued->second.empty()) queuedByThread_.erase(queued);
        sendNotify(*next);
    }
}

int NotificationKeeper::onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& pending = *static_cast<PendingNotify*>(userdata);
    return bus::guarded("the answer to Notify", [&] { pending.owner->notifyAnswered(pending, reply); });
}

void NotificationKeeper::notifyAnswered(PendingNotify& answered, sd_bus_message* reply)
{
    // Whatever the answer, the next request of its thread goes once the
    // answer is in the table.
    std::optional<std::string> freed;
    if (answered.request.replace && replacingThreads_.erase(answered.request.thread) > 0)
        freed = answered.request.thread;
    takeAnswer(answered, reply);
    if (freed) sendNextOfThread(*freed);
}

void NotificationKeeper::takeAnswer(PendingNotify& answered, sd_bus_message* reply)
{
    const std::unique_ptr<PendingNotify> pending = std::move(*answered.self);
    notifies_.erase(pending->self);
    KeeperConnection* const waiting = pending->connection;
    if (waiting != nullptr) waiting->pending = nullptr;
    considerIdle();

    const auto posted = bus::readNotifyReply(reply);
    if (const auto* refused = std::get_if<bus::Refused>(&posted)) {
        if (waiting != nullptr) refuse(*waiting, refused->reason);
        return;
    }
    const auto& shown = std::get<bus::Posted>(posted);
    const Table::Key key{shown.server, shown.id};
    if (waiting == nullptr || pending->withdrawn) {
        // Its agent heard another word: the notification goes at once. When
        // the server put it in place of an older one, that one is gone too.
        bus::closeNotification(bus_, shown.id);
        if (pending->replaces == key && table_.remove(key.first, key.second)) considerIdle();
        if (waiting != nullptr) refuse(*waiting, "withdrawn before the server showed it");
        return;
    }
    // On screen now: until the table holds it, a failure (out of memory)
    // closes it, or nobody could withdraw it or take its click.
    struct ClosedUnlessHeld {
        sd_bus* bus;
        std::uint32_t id;
        bool held = false;
        ~ClosedUnlessHeld()
        {
            if (!held) bus::closeNotification(bus, id);
        }
    } shownOnly{bus_, shown.id};
    KeeperConnection& connection = *waiting;
    const messages::ShowRequest& request = pending->request;
    const auto lifetime = server_->silent() ? settings_.silentServerLifetime : settings_.lifetime;
    HeldNotification held{shown.server,
                          shown.id,
                          request.identifier,
                          request.terminal,
                          {},
                          Clock::now() + std::chrono::duration_cast<Clock::duration>(lifetime),
                          false,
                          request.thread,
                          connection.due};
    const std::optional<HeldNotification> oldest = table_.add(std::move(held));
    shownOnly.held = true;
    if (oldest) withdraw(*oldest);
    connection.shown = key;
    // A server that honoured replaces_id gave the older one's id, whose entry
    // the new one has just taken; one that showed a second notification
    // instead has the older one closed, so the agent still has one.
    if (pending->replaces && pending->replaces != key)
        if (const auto older = table_.remove(pending->replaces->first, pending->replaces->second)) withdraw(*older);
    connection.stage = KeeperConnection::Stage::acknowledgement;
    if (!answer(connection, messages::encode(messages::ShowAnswer{messages::Shown{shown.id}}))) acknowledged(connection, false);
}

void NotificationKeeper::acknowledged(KeeperConnection& connection, bool standsBehind)
{
    // A notification its broker does not stand behind is withdrawn: the host
    // was told it failed. Unless a newer one of its thread has taken its
    // place since: the entry, and what the server shows, are that one's now.
    if (!standsBehind && connection.shown) {
        const HeldNotification* held = table_.find(connection.shown->first, connection.shown->second);
        if (held != nullptr && held->requestIdentifier == connection.request->identifier)
            if (const auto removed = table_.remove(connection.shown->first, connection.shown->second))
                withdraw(*removed);
    }
    // Confirmed in the record before the broker hears it noted: a broker that
    // sees this keeper end first tells the next one.
    if (standsBehind && connection.shown) {
        (void)table_.confirm(*connection.shown, connection.request->identifier);
        connections_.tell(connection, messages::noted);
    }
    connections_.close(connection);
}

bool NotificationKeeper::answer(KeeperConnection& connection, const Message& message)
{
    if (connection.request) refusals_.note(connection.request->identifier, message);
    return connections_.answer(connection, message);
}

void NotificationKeeper::refuse(KeeperConnection& connection, std::string reason)
{
    (void)answer(connection, refusal(std::move(reason)));
    connections_.close(connection);
}

void NotificationKeeper::closing(KeeperConnection& connection)
{
    waiting_.remove(&connection);
    if (connection.request) {
        const auto queued = queuedByThread_.find(connection.request->thread);
        if (queued != queuedByThread_.end()) {
            queued->second.remove(&connection);
            if (queued->second.empty()) queuedByThread_.erase(queued);
        }
    }
    // Its Notify call goes on without it.
    if (connection.pending != nullptr) connection.pending->connection = nullptr;
    connection.pending = nullptr;
}

// The server and its clicks

void NotificationKeeper::serverChanged(const std::string& previous)
{
    // The notifications of a server that left are gone with it.
    const bool dropped = !previous.empty() && !table_.removeServer(previous).empty();
    server_->forget();
    if (!waiting_.empty()) server_->ask();
    if (dropped) considerIdle();
}

void NotificationKeeper::clicked(const std::string& sender, std::uint32_t id, const std::string& key)
{
    HeldNotification* held = table_.find(sender, id);
    if (held == nullptr || held->clicked) return;
    held->clicked = true;
    clicks_.launch(Table::Key{sender, id},
                   messages::ClickResponse{held->requestIdentifier, key, held->activationToken, held->terminal});
}

void NotificationKeeper::clickEnded(const Table::Key& key)
{
    // The click has been handled: its notification has served its purpose.
    if (const auto held = table_.remove(key.first, key.second)) withdraw(*held);
    considerIdle();
}

void NotificationKeeper::withdraw(const HeldNotification& held)
{
    // One a killed keeper showed goes to the server that showed it, which may
    // no longer be the name's owner; the table's own are the owner's.
    if (bus_ != nullptr) bus::closeNotification(bus_, held.serverID, held.inherited ? held.server : std::string());
}

// Lifetime

void NotificationKeeper::sweep()
{
    const std::vector<HeldNotification> expired = table_.removeExpired(Clock::now());
    for (const HeldNotification& held : expired) withdraw(held);
    if (!expired.empty()) considerIdle();
    sweepTimer_.rearm(microseconds(settings_.sweep));
}

std::chrono::microseconds NotificationKeeper::idleBound() const
{
    // Without a bus nothing can be held: the keeper answers the brokers that
    // started it and does not linger.
    if (bus_ == nullptr) return microseconds(std::min<std::chrono::duration<double>>(settings_.idle, std::chrono::seconds(1)));
    return microseconds(settings_.idle);
}

bool NotificationKeeper::idle() const
{
    return table_.empty() && connections_.empty() && notifies_.empty() && clicks_.empty();
}

void NotificationKeeper::considerIdle()
{
    // Called when something came or went: a keeper that has just become idle
    // starts its bound, a busy one stops it.
    if (idle()) idleTimer_.rearm(idleBound());
    else idleTimer_.disable();
}

void NotificationKeeper::idleTimeUp()
{
    // A broker in the backlog is about to be served.
    if (connections_.knocking()) return idleTimer_.rearm(idleBound());
    (void)end(Ending::idle);
}

NotificationKeeper::Ending NotificationKeeper::end(Ending why)
{
    if (ending_) return *ending_;
    ending_ = why;
    // The names go first: a broker that finds no socket takes the lock, and
    // gets it once this process is gone. One that connected meanwhile is
    // never greeted, and tries again.
    (void)::unlink(place_.socket.c_str());
    (void)::unlink(place_.lock.c_str());
    if (why == Ending::terminated)
        for (const HeldNotification& held : table_.removeAll()) withdraw(held);
    // Nothing is left on screen for a later keeper: idle it held nothing,
    // terminated it took everything along, and a bus that went took the
    // server's notifications with it.
    if (why == Ending::idle || why == Ending::terminated || why == Ending::busGone) {
        recording_ = false;
        record_.remove();
    }
    loop_.exit(0);
    return why;
}

} // namespace keeper
