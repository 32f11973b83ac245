#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "Table.hpp"
#include "protocol/FrameReader.hpp"
#include "protocol/KeeperMessages.hpp"
#include "system/Acceptor.hpp"
#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace keeper {

struct PendingNotify;

// One connection to the keeper's socket: a broker handing over a
// notification, or a host's question.
class KeeperConnection {
public:
    enum class Stage {
        // Its one frame is being read; a connection in this stage may be displaced.
        request,
        // Its notification waits for the server's word; nothing more is read.
        server,
        // Shown: the broker's acknowledgement is awaited.
        acknowledgement,
    };
    Stage stage = Stage::request;
    std::optional<protocol::keeper::ShowRequest> request;
    // Its Notify call, while the server has not answered.
    PendingNotify* pending = nullptr;
    std::optional<Table::Key> shown;
    // When its broker has given up: the end of its acknowledgement's wait.
    std::chrono::steady_clock::time_point due{};

private:
    friend class KeeperConnections;
    std::list<std::unique_ptr<KeeperConnection>>::iterator self_;
    sys::UniqueFd descriptor_;
    FrameReader reader_;
    sys::EventSource io_;
    sys::EventSource deadline_;
};

// The keeper's listening socket and the connections it accepts. Each is
// greeted with one byte (taken: the broker will not try elsewhere), sends one
// frame (a spare broker, some time after it connected), is answered, and for
// a shown notification sends its acknowledgement, within the broker's time
// limit from its frame. At most `maximumConnections` at once:
// over it, the oldest that has not sent its frame is refused to make room;
// when every one has, further brokers wait in the backlog.
class KeeperConnections {
public:
    static constexpr std::size_t maximumConnections = 256;

    struct Handlers {
        // A connection in its request stage sent its whole frame.
        std::function<void(KeeperConnection&, const Message&)> received;
        // The broker's word on its shown notification: the acknowledgement,
        // or none (a broker that left or gave up has reported failure).
        std::function<void(KeeperConnection&, bool standsBehind)> acknowledged;
        // The connection is about to go.
        std::function<void(KeeperConnection&)> closing;
        // A connection came or went.
        std::function<void()> changed;
    };

    KeeperConnections(sys::EventLoop& loop, Handlers handlers);
    KeeperConnections(const KeeperConnections&) = delete;
    KeeperConnections& operator=(const KeeperConnections&) = delete;

    // Accepts on `listening`, which stays the caller's; throws
    // std::system_error when the loop will not watch it.
    void start(int listening);
    bool empty() const noexcept { return connections_.empty(); }
    // A broker waits in the backlog.
    bool knocking() const;

    // Sends one frame; false when the socket did not take it whole.
    bool answer(KeeperConnection& connection, const Message& message);
    // Sends one byte, without waiting.
    void tell(KeeperConnection& connection, std::uint8_t byte);
    // Releases the connection once the current dispatch has returned.
    void close(KeeperConnection& connection);

private:
    bool room() const;
    void accepted(sys::UniqueFd descriptor);
    void readable(KeeperConnection& connection);
    void deadlinePassed(KeeperConnection& connection);
    bool displaceOldestSilent();

    sys::EventLoop& loop_;
    int listening_ = -1;
    Handlers handlers_;
    std::optional<sys::Acceptor> acceptor_;
    // Newest first.
    std::list<std::unique_ptr<KeeperConnection>> connections_;
};

} // namespace keeper
