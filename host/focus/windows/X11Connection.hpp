#pragma once

#include <memory>
#include <string>
#include <variant>

#include <xcb/xcb.h>

#include "system/Deadline.hpp"

namespace host {

// A connection to a local X server (":N" or ":N.M") that a server which
// accepts and never answers (a stopped Xvfb, a dead forwarded display) cannot
// hold past the deadline: the socket is connected by the deadline, and until
// the connection is closed a watchdog shuts the socket down once the
// deadline passes or its stop is raised, which ends xcb's own waits.
class X11Connection {
public:
    // The connection, or why there is none.
    static std::variant<std::unique_ptr<X11Connection>, std::string> open(const std::string& display,
                                                                         const sys::Deadline& deadline);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const noexcept { return connection_; }
    int screen() const noexcept { return screen_; }

private:
    class Watchdog;
    X11Connection() = default;

    std::unique_ptr<Watchdog> watchdog_;
    xcb_connection_t* connection_ = nullptr;
    int screen_ = 0;
};

} // namespace host
