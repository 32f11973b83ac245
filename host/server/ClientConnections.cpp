/*
 * Owns the accepted clients in a map keyed by serial and passes what happens to them on to the
 * handlers. A client enters through accepted(), is found again by serial when its answer is ready,
 * and leaves through connectionFinished(), which the connection calls from its own code, so
 * removal from the map and destruction are separate steps. The highest number held at once decides
 * whether freed memory is given back after the last client has gone.
 */
#include "ClientConnections.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <malloc.h>
#include <unistd.h>

#include "host/agent/AgentProcess.hpp"
#include "protocol/Timing.hpp"
#include "system/Socket.hpp"

namespace host {

using protocol::Outcome;


ClientConnections::ClientConnections(sys::EventLoop& loop, ListeningSocket& listening, EventLog& log,
                                     std::size_t capacity, Handlers handlers)
    : loop_(loop), listening_(listening), log_(log), capacity_(capacity), handlers_(std::move(handlers))
{
}

void ClientConnections::startAccepting()
{
    acceptor_.emplace(loop_, listening_.descriptor(), protocol::timing::acceptRetryDelay,
                      sys::Acceptor::Handlers{
                          .accepted = [this](sys::UniqueFd client) { accepted(std::move(client)); },
                          .failed = [](int error) {
                              std::fprintf(stderr, "corvalane-host: accept: %s\n", std::strerror(error));
                          }});
}

void ClientConnections::accepted(sys::UniqueFd client)
{
    // Checked before a connection object exists, so the handlers never hear of a refused client;
    // its socket closes when `client` goes out of scope.
    const std::optional<sys::PeerCredentials> peer = sys::peerCredentials(client.get());
    if (!peer || peer->uid != ::geteuid()) {
        // Closed without a word: another user learns nothing from us.
        log_.write(LogEvent("refused", std::nullopt,
                            peer ? "peer uid " + std::to_string(peer->uid) : std::string("peer unknown")));
        return;
    }
    // A serial is not given out twice, so an answer arriving after its client left cannot reach a
    // newer one.
    const std::uint64_t serial = nextSerial_++;
    const auto [placed, inserted] = connections_.emplace(
        serial, std::make_unique<AgentConnection>(loop_, std::move(client), serial, peer->pid,
                                                  static_cast<ConnectionDelegate&>(*this)));
    peak_ = std::max(peak_, connections_.size());
    // Announced before any displacement, which can end this very client: the handler hears of it
    // as accepted first, then as finished.
    if (handlers_.accepted) handlers_.accepted(*placed->second);
    if (connections_.size() > capacity_) displaceOldestSilent();
}

void ClientConnections::displaceOldestSilent()
{
    // Ascending serials make the first match the oldest. Clients whose request is whole are passed
    // over, as they are waiting for an answer.
    for (const auto& [serial, connection] : connections_) {
        if (connection->awaitingRequest()) {
            // Finishes, and leaves the map, inside this call.
            connection->displace();
            // The entry under the loop's iterator may be erased by now, so the walk must stop.
            return;
        }
    }
}

void ClientConnections::requestReceived(AgentConnection& connection, const Bytes& frame)
{
    handlers_.received(connection, frame);
}

void ClientConnections::requestRefused(AgentConnection& connection, Refusal refusal)
{
    switch (refusal) {
    case Refusal::invalidLength:
        log_.write(LogEvent("malformed", Outcome::failed, "frame length " + std::to_string(connection.announcedLength())));
        return;
    case Refusal::deadline:
        log_.write(LogEvent("incomplete", Outcome::failed, "no whole request in time"));
        return;
    // A silent close by a process with the host's name is a probe; bytes received, or another
    // name, make it abandoned.
    case Refusal::ended:
        // corvalane-host --check, and a second host starting, connect to see
        // whether a host listens; the check waits for this close, so its
        // process is still there to be named.
        if (!connection.receivedAnything() && processName("/proc", connection.peer()) == hostProgramName) {
            log_.write(LogEvent("probe", std::nullopt,
                                "corvalane-host pid " + std::to_string(connection.peer()) +
                                    " looked whether a host listens (corvalane-host --check, or a second host "
                                    "starting); no request"));
            return;
        }
        // corvalane-notify connects first and sends nothing when its request
        // does not fit one frame.
        log_.write(LogEvent("abandoned", std::nullopt,
                            connection.receivedAnything()
                                ? "client left before its request was whole"
                                : "client closed without sending a byte: corvalane-notify does so when the title and "
                                  "summary do not fit one request (16384 bytes), and prints \"failed\""));
        return;
    case Refusal::readError: log_.write(LogEvent("abandoned", std::nullopt, "read error")); return;
    case Refusal::displaced:
        log_.write(LogEvent("incomplete", Outcome::failed, "no whole request yet, and the connection limit was reached"));
        return;
    }
}

void ClientConnections::connectionFinished(AgentConnection& connection)
{
    // Taken out first, so `finished` and the emptiness test below see the map without it; the
    // object is handed to the loop for later release, which keeps `connection` usable here.
    auto node = connections_.extract(connection.serial());
    // Called from inside the connection's own handlers.
    if (!node.empty()) loop_.releaseLater(std::shared_ptr<AgentConnection>(std::move(node.mapped())));
    if (handlers_.finished) handlers_.finished(connection.serial());
    // After a peak of 70 clients the last one leaving starts the timer; after a peak of 63 it does
    // not.
    if (connections_.empty() && peak_ >= burstConnections) {
        // The memory a burst took is freed, but kept by the allocator;
        // once the host has been quiet a moment it goes back.
        const auto delay = std::chrono::microseconds(protocol::timing::burstTrimDelay);
        if (!trim_) trim_ = loop_.addTimer(delay, [this] { trim(); });
        else trim_.rearm(delay);
    }
}

void ClientConnections::trim()
{
    // A client came during the delay. The peak is kept, so the timer is rearmed when the map
    // empties again: after a burst of 70, one late client only postpones the trim.
    if (!connections_.empty()) return;
    peak_ = 0;
    (void)::malloc_trim(0);
}

const AgentConnection* ClientConnections::find(std::uint64_t serial) const
{
    const auto found = connections_.find(serial);
    return found == connections_.end() ? nullptr : found->second.get();
}

bool ClientConnections::awaitsAnswer(std::uint64_t serial) const
{
    const AgentConnection* connection = find(serial);
    return connection != nullptr && connection->awaitingAnswer();
}

void ClientConnections::answer(std::uint64_t serial, Outcome outcome, std::function<void()> unheard)
{
    // A client already gone cannot have read anything, so its callback runs at once, inside this
    // call.
    const auto found = connections_.find(serial);
    if (found != connections_.end()) found->second->answer(outcome, std::move(unheard));
    else if (unheard) unheard();
}

} // namespace host
