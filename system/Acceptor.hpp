#pragma once

#include <chrono>
#include <functional>

#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace sys {

// A listening socket's accept loop on the event loop. Each connection, non-
// blocking and close-on-exec, goes to `accepted`. An accept that fails for
// want of descriptors or memory pauses accepting for `retryDelay`: the socket
// stays readable, and accepting again at once would only spin.
class Acceptor {
public:
    struct Handlers {
        std::function<void(UniqueFd connection)> accepted;
        // Whether another connection may be taken now. When not, the rest wait
        // in the backlog until resume().
        std::function<bool()> room = [] { return true; };
        // An accept failed with `error`, and accepting pauses.
        std::function<void(int error)> failed = [](int) {};
    };

    // Throws std::system_error when the loop will not watch `listening`,
    // which stays the caller's.
    Acceptor(EventLoop& loop, int listening, std::chrono::microseconds retryDelay, Handlers handlers);
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Accepting again now: room was made, or a pause may end early.
    void resume();

private:
    void acceptWaiting();
    void pause();

    EventLoop& loop_;
    int listening_;
    std::chrono::microseconds retryDelay_;
    Handlers handlers_;
    EventSource source_;
    EventSource retry_;
};

} // namespace sys
