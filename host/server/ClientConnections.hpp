#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "AgentConnection.hpp"
#include "ListeningSocket.hpp"
#include "host/EventLog.hpp"
#include "system/Acceptor.hpp"
#include "system/EventLoop.hpp"

namespace host {

// Accepts the agents' and brokers' connections on the listening socket and
// holds each until it has been answered: refuses other users, pauses when
// the host is out of descriptors, makes room for a newer client when full,
// and logs requests that never became whole. A whole request goes to
// `received`; the answer is given later by serial, as the connection may be
// gone by then.
class ClientConnections final : private ConnectionDelegate {
public:
    using Received = std::function<void(AgentConnection& connection, const Bytes& frame)>;
    // Who serves the connections: `received` gets each whole request;
    // `accepted` hears of each connection as it is taken (before its
    // request), `finished` as it goes, by serial.
    struct Handlers {
        Received received;
        std::function<void(const AgentConnection& connection)> accepted = {};
        std::function<void(std::uint64_t serial)> finished = {};
    };

    // At most `capacity` clients are held at a time.
    ClientConnections(sys::EventLoop& loop, ListeningSocket& listening, EventLog& log, std::size_t capacity,
                      Handlers handlers);
    ClientConnections(const ClientConnections&) = delete;
    ClientConnections& operator=(const ClientConnections&) = delete;

    void startAccepting();

    // The client of `serial`, while it is still there.
    const AgentConnection* find(std::uint64_t serial) const;
    // The client of `serial` is still there and has not been answered.
    bool awaitsAnswer(std::uint64_t serial) const;
    // `unheard` runs when the client cannot have read the answer.
    void answer(std::uint64_t serial, protocol::Outcome outcome, std::function<void()> unheard = {});

private:
    void accepted(sys::UniqueFd client);
    // Over capacity: the oldest client without a whole request makes room.
    void displaceOldestSilent();
    // Hands the memory a burst of clients took back to the system.
    void trim();
    // Clients held at once since the last trim; a burst has this many.
    static constexpr std::size_t burstConnections = 64;

    void requestReceived(AgentConnection& connection, const Bytes& frame) override;
    void requestRefused(AgentConnection& connection, Refusal refusal) override;
    void connectionFinished(AgentConnection& connection) override;

    sys::EventLoop& loop_;
    ListeningSocket& listening_;
    EventLog& log_;
    std::size_t capacity_;
    Handlers handlers_;
    std::optional<sys::Acceptor> acceptor_;
    std::uint64_t nextSerial_ = 1;
    // In accept order (serials grow).
    std::map<std::uint64_t, std::unique_ptr<AgentConnection>> connections_;
    std::size_t peak_ = 0;
    sys::EventSource trim_;
};

} // namespace host
