#include "NotificationKeeper.hpp"

#include <algorithm>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bus/NotificationServer.hpp"

namespace keeper {

namespace messages = protocol::keeper;

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds microseconds(std::chrono::duration<double> span)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(span);
}

} // namespace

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
                                                    bool standsBehind) { shows_.acknowledged(connection, standsBehind); },
                             .closing = [this](KeeperConnection& connection) { shows_.closing(connection); },
                             .changed = [this] { considerIdle(); },
                         }),
      clicks_(loop, settings.clickBound, [this](const Table::Key& key) { clickEnded(key); }),
      takeover_(loop, bus, table_,
                Takeover::Handlers{
                    .withdraw = [this](const HeldNotification& held) { withdraw(held); },
                    .changed = [this] { considerIdle(); },
                }),
      shows_(bus, place_.busAddress, Shows::Lifetimes{settings.lifetime, settings.silentServerLifetime}, table_,
             takeover_, connections_, refusals_,
             Shows::Handlers{
                 .withdraw = [this](const HeldNotification& held) { withdraw(held); },
                 .changed = [this] { considerIdle(); },
             })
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
        signals_.emplace(bus_, table_, clicks_, shows_, [this] { considerIdle(); });
        shows_.askServer();
        // Before any broker is served: one whose keeper was killed may be
        // about to confirm what that one showed.
        takeover_.adopt(record_.read());
        // From here on, every change is in the record.
        record_.rewrite(table_);
        recording_ = true;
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

// Requests

void NotificationKeeper::received(KeeperConnection& connection, const Message& message)
{
    if (messages::isHeldQuery(message)) return reply(connection, messages::encode(messages::HeldCount{table_.size()}));
    if (const auto asked = messages::checkWithdrawRequest(message))
        return reply(connection, messages::encode(messages::WithdrawnCount{shows_.withdraw(asked->identifier)}));
    if (const auto asked = messages::checkConfirmRequest(message))
        return reply(connection, messages::encode(messages::Confirmed{takeover_.confirm(asked->identifier)}));
    if (const auto asked = messages::checkHoldsQuery(message))
        return reply(connection, messages::encode(messages::HoldsAnswer{table_.holdsRequest(asked->identifier)}));
    if (const auto asked = messages::checkClickTokenQuery(message))
        return reply(connection, messages::encode(messages::ClickToken{table_.clickTokenOf(asked->identifier)}));
    if (const auto asked = messages::checkRefusalQuery(message))
        return reply(connection, messages::encode(messages::RefusalReason{refusals_.reasonFor(asked->identifier)}));
    if (auto request = messages::checkShowRequest(message)) return shows_.show(connection, std::move(*request));
    connections_.close(connection);
}

void NotificationKeeper::reply(KeeperConnection& connection, const Message& answer)
{
    (void)connections_.answer(connection, answer);
    connections_.close(connection);
}

// What it lets go of

void NotificationKeeper::withdraw(const HeldNotification& held)
{
    // One a killed keeper showed goes to the server that showed it, which may
    // no longer be the name's owner; the table's own are the owner's.
    if (bus_ != nullptr) bus::closeNotification(bus_, held.serverID, held.inherited ? held.server : std::string());
}

void NotificationKeeper::clickEnded(const Table::Key& key)
{
    // The click has been handled: its notification has served its purpose.
    if (const auto held = table_.remove(key.first, key.second)) withdraw(*held);
    considerIdle();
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
    return table_.empty() && connections_.empty() && !shows_.awaitsServer() && clicks_.empty();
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
