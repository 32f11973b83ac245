#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
    // One that outlasts its connect: the deadline bounds the connect and
    // the handshake, after which only `stop` shuts the socket down. Every
    // wait on it is then bounded by its own deadline (X11Requests).
    static std::variant<std::unique_ptr<X11Connection>, std::string>
    openLasting(const std::string& display, const sys::Deadline& connected, const sys::StopSignal* stop);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const noexcept { return connection_; }
    int screen() const noexcept { return screen_; }

private:
    class Watchdog;
    X11Connection() = default;
    static std::variant<std::unique_ptr<X11Connection>, std::string>
    connect(const std::string& display, const sys::Deadline& deadline, const sys::StopSignal* lasting);

    std::unique_ptr<Watchdog> watchdog_;
    xcb_connection_t* connection_ = nullptr;
    int screen_ = 0;
};

// Requests on a connection, each reply awaited until one deadline: a server
// that stops answering ends the wait there (timedOut() tells).
class X11Requests {
public:
    X11Requests(xcb_connection_t* connection, const sys::Deadline& deadline)
        : connection_(connection), deadline_(deadline)
    {
    }

    // The reply to request `sequence`, or nothing on an error or at the deadline.
    template <typename Reply> std::unique_ptr<Reply, void (*)(void*)> reply(unsigned int sequence)
    {
        return {static_cast<Reply*>(awaitReply(sequence)), &std::free};
    }
    xcb_atom_t atom(const char* name);
    // A property of 32-bit values of `type`, at most `most` of them.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t most);
    // A window's text property (UTF-8), at most compositor_limits::titleBytes.
    std::string text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::optional<xcb_window_t> parent(xcb_window_t window);

    bool timedOut() const noexcept { return timedOut_; }

private:
    void* awaitReply(unsigned int sequence);

    xcb_connection_t* connection_;
    sys::Deadline deadline_;
    bool timedOut_ = false;
};

} // namespace host
