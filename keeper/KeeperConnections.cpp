#include "KeeperConnections.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>

#include "protocol/BrokerHandOver.hpp"
#include "protocol/Timing.hpp"
#include "system/Socket.hpp"

namespace keeper {

KeeperConnections::KeeperConnections(sys::EventLoop& loop, Handlers handlers) : loop_(loop), handlers_(std::move(handlers))
{
}

void KeeperConnections::start(int listening)
{
    listening_ = listening;
    acceptor_.emplace(
        loop_, listening_, protocol::timing::acceptRetryDelay,
        sys::Acceptor::Handlers{.accepted = [this](sys::UniqueFd descriptor) { accepted(std::move(descriptor)); },
                                .room = [this] { return room(); }});
}

bool KeeperConnections::knocking() const
{
    pollfd backlog{listening_, POLLIN, 0};
    return ::poll(&backlog, 1, 0) > 0;
}

bool KeeperConnections::room() const
{
    // At the bound with nobody to displace, further brokers wait in the
    // backlog until a connection closes.
    const auto silent = [](const auto& connection) { return connection->stage == KeeperConnection::Stage::request; };
    return connections_.size() < maximumConnections || std::any_of(connections_.begin(), connections_.end(), silent);
}

void KeeperConnections::accepted(sys::UniqueFd descriptor)
{
    if (!sys::peerIsThisUser(descriptor.get())) return;
    const std::uint8_t hello[] = {protocol::keeper::greeting};
    if (::send(descriptor.get(), hello, sizeof hello, MSG_NOSIGNAL) != 1) return;

    connections_.push_front(std::make_unique<KeeperConnection>());
    KeeperConnection& connection = *connections_.front();
    connection.self_ = connections_.begin();
    connection.descriptor_ = std::move(descriptor);
    handlers_.changed();
    try {
        connection.io_ = loop_.addIo(connection.descriptor_.get(), EPOLLIN,
                                     [this, &connection](std::uint32_t) { readable(connection); });
        // A spare broker connects before it has a notification; past this
        // it is let go, and connects again when it has one.
        connection.deadline_ = loop_.addTimer(
            std::chrono::duration_cast<std::chrono::microseconds>(protocol::timing::keeperRequestWait),
            [this, &connection] { deadlinePassed(connection); });
    } catch (const std::system_error&) {
        return close(connection);
    }
    // Silent clients must not hold out brokers with a request.
    if (connections_.size() > maximumConnections) (void)displaceOldestSilent();
}

bool KeeperConnections::displaceOldestSilent()
{
    for (auto at = connections_.rbegin(); at != connections_.rend(); ++at) {
        KeeperConnection& connection = **at;
        if (connection.stage != KeeperConnection::Stage::request) continue;
        (void)answer(connection, protocol::keeper::encode(protocol::keeper::ShowAnswer{
                                     protocol::keeper::Refused{"the keeper needed the connection for another"}}));
        close(connection);
        return true;
    }
    return false;
}

void KeeperConnections::readable(KeeperConnection& connection)
{
    const int descriptor = connection.descriptor_.get();
    if (connection.stage == KeeperConnection::Stage::request) {
        switch (connection.reader_.readFrom(descriptor)) {
        case FrameReader::Progress::incomplete: return;
        case FrameReader::Progress::complete: break;
        case FrameReader::Progress::invalidLength:
        case FrameReader::Progress::ended:
        case FrameReader::Progress::failed: return close(connection);
        }
        Message message;
        try {
            message = CorvalaneProtocol::decodeFrame(connection.reader_.frame());
        } catch (const ProtocolFailure&) {
            return close(connection);
        }
        // The broker's own wait runs from its request: one that gave up
        // waiting has reported failure.
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
            protocol::timing::keeperAnswerTimeout + protocol::timing::keeperConnectionGrace);
        connection.due = std::chrono::steady_clock::now() + wait;
        connection.deadline_.rearm(wait);
        return handlers_.received(connection, message);
    }
    std::uint8_t chunk[64];
    const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (connection.stage == KeeperConnection::Stage::acknowledgement)
        return handlers_.acknowledged(connection, got >= 1 && chunk[0] == protocol::keeper::acknowledgement);
    // Nothing is expected while the server decides. A broker that left has
    // told its host the notification failed.
    if (got <= 0) close(connection);
}

void KeeperConnections::deadlinePassed(KeeperConnection& connection)
{
    // The deadline may come due in the same wake-up as the broker's word (a
    // keeper that was stopped, starved or swapped out): what has arrived by
    // now counts, whichever of the two the loop dispatches first.
    if (connection.stage == KeeperConnection::Stage::acknowledgement) {
        std::uint8_t first = 0;
        if (::recv(connection.descriptor_.get(), &first, 1, MSG_DONTWAIT) == 1)
            return handlers_.acknowledged(connection, first == protocol::keeper::acknowledgement);
    }
    handlers_.acknowledged(connection, false);
}

bool KeeperConnections::answer(KeeperConnection& connection, const Message& message)
{
    const Bytes bytes = CorvalaneProtocol::frame(message);
    // A fresh socket's buffer takes a small frame whole.
    return ::send(connection.descriptor_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
}

void KeeperConnections::tell(KeeperConnection& connection, std::uint8_t byte)
{
    (void)::send(connection.descriptor_.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void KeeperConnections::close(KeeperConnection& connection)
{
    handlers_.closing(connection);
    // Often called from the connection's own handler: it is released once
    // that has returned.
    const auto self = connection.self_;
    loop_.releaseLater(std::move(connection.io_));
    loop_.releaseLater(std::move(connection.deadline_));
    loop_.releaseLater(std::shared_ptr<KeeperConnection>(std::move(*self)));
    connections_.erase(self);
    if (acceptor_) acceptor_->resume();
    handlers_.changed();
}

} // namespace keeper
