#include "Shows.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "bus/NotificationServer.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/Timing.hpp"

namespace keeper {

namespace messages = protocol::keeper;

namespace {

using Clock = std::chrono::steady_clock;

// Notify calls awaiting the server's reply, their brokers gone or not.
constexpr std::size_t maximumPendingNotifies = 1024;

Message refusal(std::string reason)
{
    return messages::encode(messages::ShowAnswer{messages::Refused{std::move(reason)}});
}

} // namespace

// A Notify call outlives the broker that asked for it: a server may answer
// after the broker gave up, and the notification it then shows is closed.
struct PendingNotify {
    Shows* owner = nullptr;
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

Shows::Shows(sd_bus* bus, std::string busAddress, Lifetimes lifetimes, Table& table, Takeover& takeover,
             KeeperConnections& connections, Refusals& refusals, Handlers handlers)
    : bus_(bus),
      busAddress_(std::move(busAddress)),
      lifetimes_(lifetimes),
      table_(table),
      takeover_(takeover),
      connections_(connections),
      refusals_(refusals),
      handlers_(std::move(handlers)),
      server_(bus, [this] { sendWaiting(); })
{
}

Shows::~Shows() = default;

void Shows::askServer()
{
    server_.ask();
}

void Shows::subscribed(bool installed)
{
    subscriptions_ = installed ? Subscriptions::installed : Subscriptions::refused;
    sendWaiting();
}

void Shows::serverChanged()
{
    server_.forget();
    if (!waiting_.empty()) server_.ask();
}

void Shows::show(KeeperConnection& connection, messages::ShowRequest request)
{
    connection.request = std::move(request);
    connection.stage = KeeperConnection::Stage::server;
    if (bus_ == nullptr) return refuse(connection, "no session bus");
    if (connection.request->bus != busAddress_) return refuse(connection, "a keeper of another session bus");
    // Its broker asks again after its keeper was killed; that one showed it,
    // and it is this broker's to confirm.
    if (const std::optional<Table::Key> shown = takeover_.claim(connection.request->identifier)) {
        connection.shown = *shown;
        return answerShown(connection);
    }
    if (subscriptions_ != Subscriptions::pending && server_.state() == KnownServer::State::known)
        return sendNotify(connection);
    waiting_.push_back(&connection);
    if (server_.state() == KnownServer::State::unknown) server_.ask();
}

void Shows::sendWaiting()
{
    if (subscriptions_ == Subscriptions::pending || server_.state() == KnownServer::State::asking) return;
    std::list<KeeperConnection*> ready;
    ready.swap(waiting_);
    for (KeeperConnection* connection : ready) sendNotify(*connection);
}

void Shows::sendNotify(KeeperConnection& connection)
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
    bus::MessagePtr call = bus::notifyCall(bus_, pending.request, server_.bodyMarkup(), replacesID);
    // A server can take seconds over a Notify; the call waits longer than the
    // broker does, so that a notification shown after its broker gave up is
    // known, and closed.
    sd_bus_slot* slot = nullptr;
    if (!call || sd_bus_call_async(bus_, &slot, call.get(), &Shows::onNotifyReply, &pending,
                                   bus::microseconds(protocol::timing::notifyReplyTimeout)) < 0)
        return refuse(connection, "cannot send Notify");
    pending.call.reset(slot);
    pending.connection = &connection;
    connection.pending = &pending;
    notifies_.push_front(std::move(owned));
    pending.self = notifies_.begin();
    if (pending.request.replace) replacingThreads_.insert(pending.request.thread);
}

void Shows::sendNextOfThread(const std::string& thread)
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

int Shows::onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& pending = *static_cast<PendingNotify*>(userdata);
    return bus::guarded("the answer to Notify", [&] { pending.owner->notifyAnswered(pending, reply); });
}

void Shows::notifyAnswered(PendingNotify& answered, sd_bus_message* reply)
{
    // Whatever the answer, the next request of its thread goes once the
    // answer is in the table.
    std::optional<std::string> freed;
    if (answered.request.replace && replacingThreads_.erase(answered.request.thread) > 0)
        freed = answered.request.thread;
    takeAnswer(answered, reply);
    if (freed) sendNextOfThread(*freed);
}

void Shows::takeAnswer(PendingNotify& answered, sd_bus_message* reply)
{
    const std::unique_ptr<PendingNotify> pending = std::move(*answered.self);
    notifies_.erase(pending->self);
    KeeperConnection* const waiting = pending->connection;
    if (waiting != nullptr) waiting->pending = nullptr;
    handlers_.changed();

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
        if (pending->replaces == key && table_.remove(key.first, key.second)) handlers_.changed();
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
    const auto lifetime = server_.silent() ? lifetimes_.silentServer : lifetimes_.usual;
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
    if (oldest) handlers_.withdraw(*oldest);
    connection.shown = key;
    // A server that honoured replaces_id gave the older one's id, whose entry
    // the new one has just taken; one that showed a second notification
    // instead has the older one closed, so the agent still has one.
    if (pending->replaces && pending->replaces != key)
        if (const auto older = table_.remove(pending->replaces->first, pending->replaces->second))
            handlers_.withdraw(*older);
    answerShown(connection);
}

void Shows::answerShown(KeeperConnection& connection)
{
    connection.stage = KeeperConnection::Stage::acknowledgement;
    if (!answer(connection, messages::encode(messages::ShowAnswer{messages::Shown{connection.shown->second}})))
        acknowledged(connection, false);
}

void Shows::acknowledged(KeeperConnection& connection, bool standsBehind)
{
    // A notification its broker does not stand behind is withdrawn: the host
    // was told it failed. Unless a newer one of its thread has taken its
    // place since: the entry, and what the server shows, are that one's now.
    if (!standsBehind && connection.shown) {
        const HeldNotification* held = table_.find(connection.shown->first, connection.shown->second);
        if (held != nullptr && held->requestIdentifier == connection.request->identifier)
            if (const auto removed = table_.remove(connection.shown->first, connection.shown->second))
                handlers_.withdraw(*removed);
    }
    // Confirmed in the record before the broker hears it noted: a broker that
    // sees this keeper end first tells the next one.
    if (standsBehind && connection.shown) {
        (void)table_.confirm(*connection.shown, connection.request->identifier);
        connections_.tell(connection, messages::noted);
    }
    connections_.close(connection);
}

bool Shows::answer(KeeperConnection& connection, const Message& message)
{
    if (connection.request) refusals_.note(connection.request->identifier, message);
    return connections_.answer(connection, message);
}

void Shows::refuse(KeeperConnection& connection, std::string reason)
{
    (void)answer(connection, refusal(std::move(reason)));
    connections_.close(connection);
}

void Shows::closing(KeeperConnection& connection)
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

std::size_t Shows::withdraw(const std::string& identifier)
{
    const std::vector<HeldNotification> removed = table_.removeRequest(identifier);
    for (const HeldNotification& held : removed) handlers_.withdraw(held);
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
    return count;
}

} // namespace keeper
