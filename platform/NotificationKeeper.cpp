#include "NotificationKeeper.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KeeperClient.hpp"
#include "system/Socket.hpp"
#include "SelfSpawn.hpp"
#include "dbus/NotificationServer.hpp"
#include "protocol/Timing.hpp"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// notification-daemon's name in GetServerInformation.
constexpr const char* silentServerName = "Notification Daemon";
// Brokers served at once. Beyond it, the oldest connection that has not sent
// its request makes room; when every one has, more wait in the backlog.
constexpr std::size_t maximumConnections = 256;
// Notify calls awaiting the server's reply, their brokers gone or not.
constexpr std::size_t maximumPendingNotifies = 1024;
// A click's activation token is handed on; anything longer is not a token.
constexpr std::size_t maximumTokenBytes = 1024;

std::chrono::microseconds microseconds(std::chrono::duration<double> span)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(span);
}

// The keeper's own environment with the click's terminal, and nothing else
// of the broker that presented the notification.
class ClickEnvironment {
public:
    explicit ClickEnvironment(const std::string& terminal)
    {
        const std::string prefix = std::string(keeper::terminalEnvironment) + "=";
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) pointers_.push_back(*entry);
        if (!terminal.empty()) {
            terminal_ = prefix + terminal;
            pointers_.push_back(terminal_.data());
        }
        pointers_.push_back(nullptr);
    }
    char* const* get() const { return pointers_.data(); }

private:
    std::string terminal_;
    std::vector<char*> pointers_;
};

} // namespace

struct NotificationKeeper::Connection {
    NotificationKeeper* keeper = nullptr;
    std::list<std::unique_ptr<Connection>>::iterator self;
    int descriptor = -1;
    sys::EventSource io;
    sys::EventSource deadline;
    enum class Stage { request, server, acknowledgement } stage = Stage::request;
    Bytes buffer;
    std::optional<keeper::Request> request;
    // Its Notify call, while the server has not answered.
    PendingNotify* pending = nullptr;
    std::optional<KeeperTable::Key> shown;

    ~Connection()
    {
        io = {};
        deadline = {};
        if (descriptor >= 0) ::close(descriptor);
    }
};

// A Notify call outlives the broker that asked for it: a server may answer
// after the broker gave up, and the notification it then shows is closed.
struct NotificationKeeper::PendingNotify {
    NotificationKeeper* keeper = nullptr;
    std::list<std::unique_ptr<PendingNotify>>::iterator self;
    keeper::Request request;
    // The older notification of its thread that this one takes the place of.
    std::optional<KeeperTable::Key> replaces;
    dbus::Slot call;
    // The broker still waiting for the server's word; none once it has left
    // or given up, and its agent has heard something else than "delivered".
    Connection* connection = nullptr;
    // The host withdrew it before the server answered.
    bool withdrawn = false;
};

struct NotificationKeeper::Click {
    NotificationKeeper* keeper = nullptr;
    std::list<std::unique_ptr<Click>>::iterator self;
    KeeperTable::Key key;
    int descriptor = -1;
    sys::EventSource io;
    sys::EventSource bound;

    ~Click()
    {
        io = {};
        bound = {};
        if (descriptor >= 0) ::close(descriptor);
    }
};

NotificationKeeper::NotificationKeeper(LoopMainQueue& loop, sd_bus* bus, keeper::Place place, Settings settings)
    : loop_(loop), bus_(bus), place_(std::move(place)), settings_(settings), table_(settings.capacity)
{
}

NotificationKeeper::~NotificationKeeper() = default;

NotificationKeeper::Ending NotificationKeeper::serve(int listening, int lock)
{
    listening_ = listening;
    lock_ = lock;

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
        signals_.emplace(bus_, dbus::NotificationSignals::Handlers{
                                   .actionInvoked = [this](const std::string& sender, std::uint32_t id,
                                                           const std::string& key) { actionInvoked(sender, id, key); },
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
                                           signalsReady_ = true;
                                           signalsFailed_ = !subscribed;
                                           serverKnown();
                                       },
                               });
        askServer();
        // Once the bus is gone no click can reach us.
        sd_bus_set_exit_on_disconnect(bus_, 1);
    }

    try {
        acceptSource_ = loop_.addIo(listening_, EPOLLIN, [this](std::uint32_t) { accept(); });
    } catch (const std::system_error&) {
        return end(Ending::cannotWatch);
    }
    loop_.asyncAfter(settings_.sweep, [this] { sweep(); });
    considerIdle();
    loop_.run();
    return ending_ ? *ending_ : end(Ending::busGone);
}

// Connections

void NotificationKeeper::accept()
{
    while (true) {
        // At the bound with nobody to displace, or out of descriptors,
        // further brokers wait in the backlog until a connection closes,
        // rather than spin this loop.
        if (connections_.size() >= maximumConnections && !anySilent()) {
            acceptSource_.disable();
            return;
        }
        const int descriptor = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if ((errno == EMFILE || errno == ENFILE) && !connections_.empty())
                acceptSource_.disable();
            return;
        }
        if (!sys::peerIsThisUser(descriptor)) {
            ::close(descriptor);
            continue;
        }
        // Taken: the broker will not try elsewhere.
        const std::uint8_t hello[] = {keeper::greeting};
        if (::send(descriptor, hello, sizeof hello, MSG_NOSIGNAL) != 1) {
            ::close(descriptor);
            continue;
        }
        auto owned = std::make_unique<Connection>();
        Connection& connection = *owned;
        connection.keeper = this;
        connection.descriptor = descriptor;
        connections_.push_front(std::move(owned));
        connection.self = connections_.begin();
        idleSince_.reset();
        try {
            connection.io = loop_.addIo(descriptor, EPOLLIN, [this, &connection](std::uint32_t) { received(connection); });
            // A broker that gave up waiting has reported failure.
            connection.deadline =
                loop_.addTimer(microseconds(timing::keeperAnswerTimeout + timing::keeperConnectionGrace),
                               [this, &connection] { acknowledged(connection, false); });
        } catch (const std::system_error&) {
            close(connection);
            continue;
        }
        // Silent clients must not hold out brokers with a request.
        if (connections_.size() > maximumConnections) displaceOldestSilent();
    }
}

bool NotificationKeeper::anySilent() const
{
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const auto& connection) { return connection->stage == Connection::Stage::request; });
}

void NotificationKeeper::displaceOldestSilent()
{
    // Newest first in the list.
    for (auto at = connections_.rbegin(); at != connections_.rend(); ++at) {
        Connection& connection = **at;
        if (connection.stage != Connection::Stage::request) continue;
        (void)answer(connection, keeper::encodeAnswer(NotificationError{"the keeper needed the connection for another"}));
        return close(connection);
    }
}

void NotificationKeeper::received(Connection& connection)
{
    std::uint8_t chunk[4096];
    const ssize_t got = ::recv(connection.descriptor, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;

    if (connection.stage == Connection::Stage::acknowledgement) {
        acknowledged(connection, got >= 1 && chunk[0] == keeper::acknowledgement);
        return;
    }
    if (connection.stage == Connection::Stage::server) {
        // Nothing is expected while the server decides. A broker that left
        // has told its host the notification failed.
        if (got <= 0) close(connection);
        return;
    }
    if (got <= 0) return close(connection);
    connection.buffer.insert(connection.buffer.end(), chunk, chunk + got);

    if (connection.buffer.size() < 4) return;
    const std::uint32_t length =
        CorvalaneProtocol::frameLength(std::span<const std::uint8_t, 4>(connection.buffer.data(), 4));
    if (!CorvalaneProtocol::validFrameLength(length) || connection.buffer.size() > length + 4u) return close(connection);
    if (connection.buffer.size() < length + 4u) return;
    try {
        handle(connection, CorvalaneProtocol::decodeFrame(connection.buffer));
    } catch (...) {
        close(connection);
    }
}

void NotificationKeeper::handle(Connection& connection, const Message& message)
{
    connection.buffer.clear();
    if (protocol::keeper::isHeldQuery(message)) {
        (void)answer(connection, protocol::keeper::encode(protocol::keeper::HeldCount{table_.size()}));
        return close(connection);
    }
    if (const auto asked = protocol::keeper::checkWithdrawRequest(message)) {
        const std::vector<HeldNotification> removed = table_.removeRequest(asked->identifier);
        for (const HeldNotification& held : removed) withdraw(held);
        // One the server has not answered yet is closed once its id is known.
        std::size_t count = removed.size();
        for (const auto& pending : notifies_)
            if (!pending->withdrawn && pending->request.notification.identifier == asked->identifier) {
                pending->withdrawn = true;
                ++count;
            }
        // One not yet sent is not sent at all.
        std::vector<Connection*> unsent;
        for (Connection* waiting : waiting_)
            if (waiting->request->notification.identifier == asked->identifier) unsent.push_back(waiting);
        for (Connection* waiting : unsent) {
            (void)answer(*waiting, keeper::encodeAnswer(NotificationError{"withdrawn before it was shown"}));
            close(*waiting);
        }
        (void)answer(connection, protocol::keeper::encode(protocol::keeper::WithdrawnCount{count}));
        return close(connection);
    }
    if (const auto asked = protocol::keeper::checkHoldsQuery(message)) {
        (void)answer(connection, protocol::keeper::encode(protocol::keeper::HoldsAnswer{
                                     table_.holdsRequest(asked->identifier)}));
        return close(connection);
    }
    if (const auto asked = protocol::keeper::checkRefusalQuery(message)) {
        (void)answer(connection, protocol::keeper::encode(protocol::keeper::RefusalReason{
                                     refusals_.reasonFor(asked->identifier)}));
        return close(connection);
    }
    connection.request = keeper::decodeRequest(message);
    if (!connection.request) return close(connection);
    connection.stage = Connection::Stage::server;
    if (bus_ == nullptr) {
        (void)answer(connection, keeper::encodeAnswer(NotificationError{"no session bus"}));
        return close(connection);
    }
    if (connection.request->busAddress != place_.busAddress) {
        (void)answer(connection, keeper::encodeAnswer(NotificationError{"a keeper of another session bus"}));
        return close(connection);
    }
    if (serverState_ == ServerState::known && signalsReady_) return sendNotify(connection);
    waiting_.push_back(&connection);
    if (serverState_ == ServerState::unknown) askServer();
}

void NotificationKeeper::sendNotify(Connection& connection)
{
    if (signalsFailed_) {
        (void)answer(connection, keeper::encodeAnswer(
                                     NotificationError{"cannot subscribe to the notification server's signals"}));
        return close(connection);
    }
    if (notifies_.size() >= maximumPendingNotifies) {
        (void)answer(connection, keeper::encodeAnswer(NotificationError{"too many notifications await the server"}));
        return close(connection);
    }
    auto owned = std::make_unique<PendingNotify>();
    PendingNotify& pending = *owned;
    pending.keeper = this;
    pending.request = *connection.request;
    const keeper::Request& request = pending.request;
    dbus::NotifyOptions options{0, request.presentation.urgency, request.presentation.expireTimeout};
    if (request.presentation.replace) {
        if (const HeldNotification* older = table_.newestOfThread(request.notification.content.threadIdentifier)) {
            options.replacesID = older->serverID;
            pending.replaces = KeeperTable::Key{older->server, older->serverID};
        }
    }
    dbus::MessagePtr call = dbus::notifyCall(bus_, request.notification.content, bodyMarkup_, options);
    // A server can take seconds over a Notify; the call waits longer than the
    // broker does, so that a notification shown after its broker gave up is
    // known, and closed.
    sd_bus_slot* slot = nullptr;
    if (!call || sd_bus_call_async(bus_, &slot, call.get(), &NotificationKeeper::onNotifyReply, &pending,
                                   dbus::microseconds(timing::notifyReplyTimeout)) < 0) {
        (void)answer(connection, keeper::encodeAnswer(NotificationError{"cannot send Notify"}));
        return close(connection);
    }
    pending.call.reset(slot);
    pending.connection = &connection;
    connection.pending = &pending;
    notifies_.push_front(std::move(owned));
    pending.self = notifies_.begin();
}

int NotificationKeeper::onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& pending = *static_cast<PendingNotify*>(userdata);
    return dbus::guarded([&] { pending.keeper->notifyAnswered(pending, reply); });
}

void NotificationKeeper::notifyAnswered(PendingNotify& answered, sd_bus_message* reply)
{
    const std::unique_ptr<PendingNotify> pending = std::move(*answered.self);
    notifies_.erase(pending->self);
    Connection* const waiting = pending->connection;
    if (waiting != nullptr) waiting->pending = nullptr;
    considerIdle();

    const auto posted = dbus::readNotifyReply(reply);
    if (const auto* refused = std::get_if<dbus::Refused>(&posted)) {
        if (waiting == nullptr) return;
        (void)answer(*waiting, keeper::encodeAnswer(NotificationError{refused->reason}));
        return close(*waiting);
    }
    const auto& shown = std::get<dbus::Posted>(posted);
    const KeeperTable::Key key{shown.server, shown.id};
    if (waiting == nullptr || pending->withdrawn) {
        // Its agent heard another word: the notification goes at once. When
        // the server put it in place of an older one, that one is gone too.
        if (bus_ != nullptr) dbus::closeNotification(bus_, shown.id);
        if (pending->replaces == key) (void)table_.remove(key.first, key.second);
        considerIdle();
        if (waiting == nullptr) return;
        (void)answer(*waiting, keeper::encodeAnswer(NotificationError{"withdrawn before the server showed it"}));
        return close(*waiting);
    }
    Connection& connection = *waiting;
    const keeper::Request& request = pending->request;
    const auto lifetime = serverName_ == silentServerName ? settings_.silentServerLifetime : settings_.lifetime;
    HeldNotification held{shown.server,
                          shown.id,
                          request.notification.identifier,
                          request.terminal,
                          {},
                          Clock::now() + std::chrono::duration_cast<Clock::duration>(lifetime),
                          false,
                          request.notification.content.threadIdentifier};
    if (const std::optional<HeldNotification> oldest = table_.add(std::move(held))) withdraw(*oldest);
    connection.shown = key;
    // A server that honoured replaces_id gave the older one's id, whose entry
    // the new one has just taken; one that showed a second notification
    // instead has the older one closed, so the agent still has one.
    if (pending->replaces && pending->replaces != key)
        if (const auto older = table_.remove(pending->replaces->first, pending->replaces->second)) withdraw(*older);
    connection.stage = Connection::Stage::acknowledgement;
    if (!answer(connection, keeper::encodeAnswer(keeper::Shown{shown.id}))) return acknowledged(connection, false);
    if (!connection.io) return acknowledged(connection, false);
}

void NotificationKeeper::acknowledged(Connection& connection, bool standsBehind)
{
    // A notification its broker does not stand behind is withdrawn: the host
    // was told it failed.
    if (!standsBehind && connection.shown)
        if (const auto held = table_.remove(connection.shown->first, connection.shown->second)) withdraw(*held);
    close(connection);
}

bool NotificationKeeper::answer(Connection& connection, const Message& message)
{
    if (connection.request) refusals_.note(connection.request->notification.identifier, message);
    const Bytes bytes = CorvalaneProtocol::frame(message);
    // A fresh socket's buffer takes a small frame whole.
    return ::send(connection.descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
}

void NotificationKeeper::close(Connection& connection)
{
    waiting_.remove(&connection);
    // Its Notify call goes on without it.
    if (connection.pending != nullptr) connection.pending->connection = nullptr;
    connection.pending = nullptr;
    // Often called from the connection's own handler: it is released once
    // that has returned.
    const auto self = connection.self;
    loop_.releaseLater(std::move(connection.io));
    loop_.releaseLater(std::move(connection.deadline));
    loop_.releaseLater(std::shared_ptr<Connection>(std::move(*self)));
    connections_.erase(self);
    acceptSource_.enable();
    considerIdle();
}

// The server

void NotificationKeeper::askServer()
{
    if (bus_ == nullptr) return;
    serverState_ = ServerState::asking;
    serverAnswersDue_ = 0;
    capabilities_.reset();
    serverName_.clear();
    const auto timeout = dbus::microseconds(timing::serverReplyTimeout);
    sd_bus_slot* slot = nullptr;
    dbus::MessagePtr capabilities = dbus::serverCall(bus_, "GetCapabilities");
    if (capabilities &&
        sd_bus_call_async(bus_, &slot, capabilities.get(), &NotificationKeeper::onCapabilities, this, timeout) >= 0) {
        capabilitiesCall_.reset(slot);
        ++serverAnswersDue_;
    }
    dbus::MessagePtr information = dbus::serverCall(bus_, "GetServerInformation");
    if (information &&
        sd_bus_call_async(bus_, &slot, information.get(), &NotificationKeeper::onServerInformation, this, timeout) >= 0) {
        informationCall_.reset(slot);
        ++serverAnswersDue_;
    }
    if (serverAnswersDue_ == 0) serverKnown();
}

int NotificationKeeper::onCapabilities(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationKeeper*>(userdata);
    return dbus::guarded([&] {
        self->capabilities_ = dbus::readCapabilities(reply);
        self->capabilitiesCall_.reset();
        --self->serverAnswersDue_;
        self->serverKnown();
    });
}

int NotificationKeeper::onServerInformation(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<NotificationKeeper*>(userdata);
    return dbus::guarded([&] {
        self->serverName_ = dbus::readServerName(reply);
        self->informationCall_.reset();
        --self->serverAnswersDue_;
        self->serverKnown();
    });
}

void NotificationKeeper::serverKnown()
{
    if (serverState_ == ServerState::asking && serverAnswersDue_ > 0) return;
    if (serverState_ == ServerState::asking) {
        bodyMarkup_ = dbus::readsBodyMarkup(capabilities_, serverName_);
        // Without the capabilities the body is escaped now and they are asked
        // for again by the next request.
        serverState_ = capabilities_ ? ServerState::known : ServerState::unknown;
    }
    if (!signalsReady_) return;
    std::list<Connection*> ready;
    ready.swap(waiting_);
    for (Connection* connection : ready) sendNotify(*connection);
}

void NotificationKeeper::serverChanged(const std::string& previous)
{
    // The notifications of a server that left are gone with it.
    if (!previous.empty()) (void)table_.removeServer(previous);
    capabilitiesCall_.reset();
    informationCall_.reset();
    serverState_ = ServerState::unknown;
    if (!waiting_.empty()) askServer();
    considerIdle();
}

// Clicks

void NotificationKeeper::actionInvoked(const std::string& sender, std::uint32_t id, const std::string& key)
{
    HeldNotification* held = table_.find(sender, id);
    if (held == nullptr || held->clicked) return;
    held->clicked = true;

    keeper::Response response;
    response.response.notification.request.identifier = held->requestIdentifier;
    response.response.actionIdentifier = key == "default" ? std::string(defaultActionIdentifier) : key;
    response.activationToken = held->activationToken;

    auto owned = std::make_unique<Click>();
    Click& click = *owned;
    click.keeper = this;
    click.key = KeeperTable::Key{sender, id};
    clicks_.push_front(std::move(owned));
    click.self = clicks_.begin();

    // The broker reads the response on its descriptor 3 and holds it open
    // until it ends: the end of the click's handling.
    int ends[2];
    bool started = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    if (started) {
        click.descriptor = ends[0];
        const ClickEnvironment environment(held->terminal);
        started = spawnSelf(keeper::responseMode, {ends[1]}, environment.get());
        ::close(ends[1]);
    }
    if (started) {
        const Bytes bytes = CorvalaneProtocol::frame(keeper::encodeResponse(response));
        started = ::send(click.descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                  static_cast<ssize_t>(bytes.size());
    }
    if (started) {
        try {
            click.io = loop_.addIo(click.descriptor, EPOLLIN, [this, &click](std::uint32_t) {
                std::uint8_t ignored[64];
                const ssize_t got = ::recv(click.descriptor, ignored, sizeof ignored, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) return;
                clickEnded(click);
            });
            click.bound = loop_.addTimer(microseconds(settings_.clickBound), [this, &click] { clickEnded(click); });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) clickEnded(click);
}

void NotificationKeeper::clickEnded(Click& click)
{
    // The click has been handled: its notification has served its purpose.
    if (const auto held = table_.remove(click.key.first, click.key.second)) withdraw(*held);
    const auto self = click.self;
    loop_.releaseLater(std::move(click.io));
    loop_.releaseLater(std::move(click.bound));
    loop_.releaseLater(std::shared_ptr<Click>(std::move(*self)));
    clicks_.erase(self);
    considerIdle();
}

void NotificationKeeper::withdraw(const HeldNotification& held)
{
    if (bus_ != nullptr) dbus::closeNotification(bus_, held.serverID);
}

// Lifetime

void NotificationKeeper::sweep()
{
    for (const HeldNotification& held : table_.removeExpired(Clock::now())) withdraw(held);
    considerIdle();
    loop_.asyncAfter(settings_.sweep, [this] { sweep(); });
}

std::chrono::duration<double> NotificationKeeper::idleBound() const
{
    // Without a bus nothing can be held: the keeper answers the brokers that
    // started it and does not linger.
    if (bus_ == nullptr) return std::min<std::chrono::duration<double>>(settings_.idle, std::chrono::seconds(1));
    return settings_.idle;
}

bool NotificationKeeper::idle() const
{
    return table_.empty() && connections_.empty() && notifies_.empty() && clicks_.empty();
}

void NotificationKeeper::considerIdle()
{
    if (!idle()) {
        idleSince_.reset();
        return;
    }
    if (!idleSince_) idleSince_ = Clock::now();
    if (idleTimerArmed_) return;
    idleTimerArmed_ = true;
    loop_.asyncAfter(idleBound(), [this] { idleCheck(); });
}

void NotificationKeeper::idleCheck()
{
    idleTimerArmed_ = false;
    if (!idle() || !idleSince_) return;
    const auto quiet = Clock::now() - *idleSince_;
    pollfd pending{listening_, POLLIN, 0};
    const bool knocking = ::poll(&pending, 1, 0) > 0;
    if (quiet >= std::chrono::duration_cast<Clock::duration>(idleBound()) && !knocking) {
        (void)end(Ending::idle);
        return;
    }
    if (!idleTimerArmed_) {
        idleTimerArmed_ = true;
        const std::chrono::duration<double> rest = idleBound() - quiet;
        loop_.asyncAfter(knocking ? idleBound() : rest, [this] { idleCheck(); });
    }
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
    loop_.exit(0);
    return why;
}

} // namespace platform
