#include "Acceptor.hpp"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/socket.h>

namespace sys {

Acceptor::Acceptor(EventLoop& loop, int listening, std::chrono::microseconds retryDelay, Handlers handlers)
    : loop_(loop), listening_(listening), retryDelay_(retryDelay), handlers_(std::move(handlers))
{
    source_ = loop_.addIo(listening_, EPOLLIN, [this](std::uint32_t) { acceptWaiting(); });
    // Made now, while descriptors are there: the pause it ends comes when
    // they are not.
    retry_ = loop_.addTimer(retryDelay_, [this] { source_.enable(); });
    retry_.disable();
}

void Acceptor::resume()
{
    source_.enable();
}

void Acceptor::acceptWaiting()
{
    for (;;) {
        if (!handlers_.room()) {
            source_.disable();
            return;
        }
        UniqueFd connection(::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                handlers_.failed(errno);
                pause();
            }
            return;
        }
        handlers_.accepted(std::move(connection));
    }
}

void Acceptor::pause()
{
    source_.disable();
    retry_.rearm(retryDelay_);
}

} // namespace sys
