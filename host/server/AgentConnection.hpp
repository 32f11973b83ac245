#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "protocol/FrameReader.hpp"
#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace host {

class AgentConnection;

// What a connection reports to whoever serves it. Every connection ends in
// exactly one call of connectionFinished, after which it may be released.
class ConnectionDelegate {
public:
    enum class Refusal {
        invalidLength, // answered "failed"
        deadline,      // answered "failed"
        ended,         // the client went away first; no answer
        readError,     // no answer
        displaced,     // answered "failed": the host needed its slot for a newer client
    };

    virtual ~ConnectionDelegate() = default;
    virtual void requestReceived(AgentConnection& connection, const Bytes& frame) = 0;
    virtual void requestRefused(AgentConnection& connection, Refusal refusal) = 0;
    virtual void connectionFinished(AgentConnection& connection) = 0;
};

// One accepted client: one request frame read within a deadline, exactly one
// status frame written, then closed. Never blocks.
class AgentConnection {
public:
    // `peer` is the client's pid, from its credentials at accept.
    AgentConnection(sys::EventLoop& loop, sys::UniqueFd socket, std::uint64_t serial, pid_t peer,
                    ConnectionDelegate& delegate);
    AgentConnection(const AgentConnection&) = delete;
    AgentConnection& operator=(const AgentConnection&) = delete;

    std::uint64_t serial() const noexcept { return serial_; }
    pid_t peer() const noexcept { return peer_; }
    std::uint32_t announcedLength() const noexcept { return reader_.announcedLength(); }
    bool receivedAnything() const noexcept { return reader_.receivedAnything(); }
    std::chrono::steady_clock::time_point acceptedAt() const noexcept { return acceptedAt_; }
    // True until the whole request frame has arrived.
    bool awaitingRequest() const noexcept { return state_ == State::reading; }
    // The request is whole and nothing has been answered yet.
    bool awaitingAnswer() const noexcept { return state_ == State::serving; }
    // The socket, to hand a broker beside its command; -1 once closed.
    int descriptor() const noexcept { return socket_.get(); }

    // Gives up on a client that has not sent its whole request: answered
    // "failed", as at its deadline.
    void displace();

    // Sends the status message for `outcome` and closes. Only the first call
    // counts. `unheard` runs if the client cannot have read the whole answer:
    // it gave up first (the agent tool shuts its socket down when its time is
    // up, so that a late answer fails here rather than go unread), or it
    // never took it.
    void answer(protocol::Outcome outcome, std::function<void()> unheard = {});

private:
    void readable();
    void writable();
    void deadlinePassed();
    void finish();

    sys::EventLoop& loop_;
    sys::UniqueFd socket_;
    std::uint64_t serial_;
    pid_t peer_;
    ConnectionDelegate& delegate_;
    std::chrono::steady_clock::time_point acceptedAt_ = std::chrono::steady_clock::now();
    FrameReader reader_;
    sys::EventSource io_;
    sys::EventSource deadline_;
    Bytes reply_;
    std::size_t replyWritten_ = 0;
    std::function<void()> unheard_;
    enum class State { reading, serving, replying, finished } state_ = State::reading;
};

} // namespace host
