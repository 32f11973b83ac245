/*
 * Drives one client socket through four states: reading the request, serving while the answer is
 * worked out elsewhere, replying, and finished. Loop events and a single deadline timer move it
 * on, and both are off while serving, so only answer() leaves that state. Every end goes through
 * finish(), which closes the socket and tells the delegate last.
 */
#include "AgentConnection.hpp"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/socket.h>

#include "host/HostLimits.hpp"
#include "protocol/Timing.hpp"
#include "system/FileHandle.hpp"

namespace host {

using protocol::Outcome;

AgentConnection::AgentConnection(sys::EventLoop& loop, sys::UniqueFd socket, std::uint64_t serial, pid_t peer,
                                 ConnectionDelegate& delegate)
    : loop_(loop), socket_(std::move(socket)), serial_(serial), peer_(peer), delegate_(delegate)
{
    io_ = loop_.addIo(socket_.get(), EPOLLIN, [this](std::uint32_t) {
        if (state_ == State::reading) readable();
        else if (state_ == State::replying) writable();
    });
    // One span for the whole request: a partial read does not rearm it, so sending slowly gains no
    // time.
    deadline_ = loop_.addTimer(protocol::timing::requestDeadline, [this] { deadlinePassed(); });
}

void AgentConnection::readable()
{
    switch (reader_.readFrom(socket_.get())) {
    case FrameReader::Progress::incomplete: return;
    case FrameReader::Progress::complete:
        // Whatever the client sends after its frame is never read.
        state_ = State::serving;
        io_.disable();
        deadline_.disable();
        // The state is already serving, so the delegate may answer within this call.
        delegate_.requestReceived(*this, reader_.frame());
        return;
    case FrameReader::Progress::invalidLength:
        // Reported before answering, since answer() can finish the connection at once.
        delegate_.requestRefused(*this, ConnectionDelegate::Refusal::invalidLength);
        answer(Outcome::failed);
        return;
    case FrameReader::Progress::ended:
        delegate_.requestRefused(*this, ConnectionDelegate::Refusal::ended);
        finish();
        return;
    case FrameReader::Progress::failed:
        delegate_.requestRefused(*this, ConnectionDelegate::Refusal::readError);
        finish();
        return;
    }
}

void AgentConnection::deadlinePassed()
{
    if (state_ == State::reading) {
        delegate_.requestRefused(*this, ConnectionDelegate::Refusal::deadline);
        answer(Outcome::failed);
    } else if (state_ == State::replying) {
        finish();
    }
}

void AgentConnection::displace()
{
    if (state_ != State::reading) return;
    delegate_.requestRefused(*this, ConnectionDelegate::Refusal::displaced);
    answer(Outcome::failed);
}

void AgentConnection::answer(Outcome outcome, std::function<void()> unheard)
{
    // A later call is dropped together with its callback.
    if (state_ == State::replying || state_ == State::finished) return;
    state_ = State::replying;
    unheard_ = std::move(unheard);
    reply_ = CorvalaneProtocol::frame(CorvalaneProtocol::statusResponse(outcome));
    // A fresh socket's buffer takes a status frame at once; waiting for
    // EPOLLOUT is for a client that filled it by never reading.
    writable();
    // Still replying means the write would have blocked; after a finish the socket is closed and
    // must not be watched again.
    if (state_ == State::replying) {
        io_.setIoEvents(EPOLLOUT);
        io_.enable();
        deadline_.rearm(protocol::timing::replyDeadline);
    }
}

void AgentConnection::writable()
{
    // A client that is gone has nothing more coming either.
    if (sys::writeAvailable(socket_.get(), reply_, replyWritten_) == sys::WriteProgress::wouldBlock) return;
    finish();
}

void AgentConnection::finish()
{
    if (state_ == State::finished) return;
    // Set before the callbacks below, so an answer() or finish() they cause does nothing.
    state_ = State::finished;
    io_.disable();
    deadline_.disable();
    socket_.reset();
    // A client refused without an answer has an empty reply, 0 of 0 bytes, so nothing counts as
    // unheard.
    if (replyWritten_ < reply_.size() && unheard_) unheard_();
    delegate_.connectionFinished(*this);
}

} // namespace host
