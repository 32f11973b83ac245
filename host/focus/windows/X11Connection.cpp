/*
 * Connects to a local X server so that a blocked wait can be cut off, and awaits replies to
 * requests up to a deadline. Both ways of opening lead to connect(), which connects the socket
 * itself, gives it to a Watchdog thread and hands xcb a duplicate descriptor. The two descriptors
 * name one socket, so a shutdown by the watchdog reaches xcb as a connection error. X11Requests
 * sends its requests over the finished connection and collects their replies through awaitReply(),
 * which polls xcb instead of blocking in it.
 */
#include "X11Connection.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <X11/Xauth.h>
#include <xcb/xcbext.h>

#include "CompositorWindows.hpp"
#include "system/Socket.hpp"
#include "system/UniqueFd.hpp"

namespace host {

namespace {

// Display ":N[.M]" as its number and screen; nothing for any other form.
std::optional<std::pair<std::string, int>> localDisplay(const std::string& display)
{
    if (!display.starts_with(':')) return std::nullopt;
    const std::size_t dot = display.find('.');
    // For ":10.2" the dot is at index 3, so two characters are taken from index 1 and the number
    // is "10". It stays text because the socket path and the authority lookup both need it in that
    // form.
    const std::string number = display.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    unsigned value = 0;
    // from_chars stops at the first character that is no digit, so comparing its end pointer with
    // the end of the text refuses "1a". Six digits at most keep the value within an unsigned.
    if (number.empty() || number.size() > 6 ||
        std::from_chars(number.data(), number.data() + number.size(), value).ptr != number.data() + number.size())
        return std::nullopt;
    int screen = 0;
    if (dot != std::string::npos) {
        const std::string rest = display.substr(dot + 1);
        // A dot must be followed by something: ":0." is refused, while ":0" means screen 0.
        if (rest.empty() || rest.size() > 3 ||
            std::from_chars(rest.data(), rest.data() + rest.size(), screen).ptr != rest.data() + rest.size())
            return std::nullopt;
    }
    return std::pair{number, screen};
}

// libXau keeps its file name in static storage.
std::mutex xauthority;

// libXau allocates the entry, so it has to be released by libXau's own function.
struct AuthDeleter {
    void operator()(Xauth* auth) const noexcept { XauDisposeAuth(auth); }
};

// The MIT-MAGIC-COOKIE-1 for local display `number` from the user's
// authority file, as xcb_connect would find it; nothing when there is none.
std::unique_ptr<Xauth, AuthDeleter> cookieFor(const std::string& number)
{
    // Zero-filled, with the last byte kept from gethostname, so that the name is terminated
    // whatever its length.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
    const char* name = "MIT-MAGIC-COOKIE-1";
    char* names[] = {const_cast<char*>(name)};
    int lengths[] = {static_cast<int>(std::char_traits<char>::length(name))};
    const std::lock_guard lock(xauthority);
    // Entries for local displays are filed under the host name and the display number, hence
    // FamilyLocal with this machine's name as the address. The lock is held until the entry is
    // returned.
    return std::unique_ptr<Xauth, AuthDeleter>(XauGetBestAuthByAddr(
        FamilyLocal, static_cast<unsigned short>(std::char_traits<char>::length(host)), host,
        static_cast<unsigned short>(number.size()), number.c_str(), 1, names, lengths));
}

} // namespace

// Shuts the socket down when the deadline passes or its stop is raised,
// until it is destroyed. It owns the socket, so the descriptor it shuts down
// is never one that was closed and reused meanwhile.
class X11Connection::Watchdog {
public:
    // With `lasting`, once connected() is told only that stop shuts it down.
    Watchdog(sys::UniqueFd socket, const sys::Deadline& deadline, const sys::StopSignal* lasting)
        : socket_(std::move(socket)), deadline_(deadline), lasting_(lasting), thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        // Raising finished_ wakes either wait in watch(). The join must come before the members
        // go, as the thread uses the socket and the signals.
        finished_.raise();
        thread_.join();
    }
    int socket() const noexcept { return socket_.get(); }
    void connected() noexcept { connected_.raise(); }

private:
    // Waits for finished_ throughout, and shuts the socket down when a wait ends for another
    // reason. Without lasting_ there is one wait, bounded by the deadline. With it there are two:
    // one for the handshake, then one without a time limit.
    void watch()
    {
        if (lasting_ == nullptr) {
            if (sys::waitFor(finished_.descriptor(), POLLIN, deadline_) != sys::Readiness::ready)
                ::shutdown(socket_.get(), SHUT_RDWR);
            return;
        }
        // connected_ stands in as the stop signal of this wait, so `stopped` means that the
        // handshake is done and `timedOut` that it is not.
        const sys::Readiness handshake =
            sys::waitFor(finished_.descriptor(), POLLIN, sys::Deadline{deadline_.at, &connected_});
        if (handshake == sys::Readiness::ready) return;
        // A handshake that did not finish goes straight to the shutdown. Otherwise the second wait
        // starts, with no end in time, and only finished_ ends it without a shutdown.
        if (handshake != sys::Readiness::stopped ||
            sys::waitFor(finished_.descriptor(), POLLIN, sys::Deadline{sys::Deadline::Clock::time_point::max(), lasting_}) !=
                sys::Readiness::ready)
            ::shutdown(socket_.get(), SHUT_RDWR);
    }

    sys::UniqueFd socket_;
    sys::Deadline deadline_;
    const sys::StopSignal* lasting_;
    sys::StopSignal connected_;
    sys::StopSignal finished_;
    // Declared last because members are initialised in order of declaration: the thread starts at
    // once and uses all those above.
    std::thread thread_;
};

std::variant<std::unique_ptr<X11Connection>, std::string> X11Connection::open(const std::string& display,
                                                                               const sys::Deadline& deadline)
{
    return connect(display, deadline, nullptr);
}

std::variant<std::unique_ptr<X11Connection>, std::string>
X11Connection::openLasting(const std::string& display, const sys::Deadline& connected, const sys::StopSignal* stop)
{
    // A null lasting pointer would make connect() keep the deadline for the connection's whole
    // life. This signal, raised nowhere, stands for "no stop" instead. It is static because the
    // watchdog keeps the pointer.
    static const sys::StopSignal never;
    return connect(display, connected, stop != nullptr ? stop : &never);
}

std::variant<std::unique_ptr<X11Connection>, std::string>
X11Connection::connect(const std::string& display, const sys::Deadline& deadline, const sys::StopSignal* lasting)
{
    const auto local = localDisplay(display);
    if (!local) return "x11: " + display + " is not a local display";
    const auto& [number, screen] = *local;
    std::string why;
    // The abstract socket first, as xcb does.
    sys::UniqueFd socket = sys::connectLocal("@/tmp/.X11-unix/X" + number, deadline, why);
    if (!socket && !deadline.over()) socket = sys::connectLocal("/tmp/.X11-unix/X" + number, deadline, why);
    if (!socket) return "x11: cannot connect to display " + display + " (" + why + ")";
    // xcb waits on its descriptor without a bound: it gets a duplicate, and
    // the watchdog shuts the shared socket down at the deadline.
    sys::UniqueFd forXcb(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 3));
    if (!forXcb) return "x11: cannot duplicate the socket";

    // Plain new, since make_unique cannot reach the private constructor.
    std::unique_ptr<X11Connection> connection(new X11Connection);
    connection->screen_ = screen;
    // Must run before xcb_connect_to_fd, which blocks during the handshake: only the watchdog can
    // end that wait.
    connection->watchdog_ = std::make_unique<Watchdog>(std::move(socket), deadline, lasting);
    // `auth` below borrows the cookie's memory, so the cookie has to live until xcb_connect_to_fd
    // has returned.
    const auto cookie = cookieFor(number);
    xcb_auth_info_t auth{};
    if (cookie) {
        auth.namelen = cookie->name_length;
        auth.name = cookie->name;
        auth.datalen = cookie->data_length;
        auth.data = cookie->data;
    }
    // It owns the duplicate from here on, even when it fails.
    connection->connection_ = xcb_connect_to_fd(forXcb.release(), cookie ? &auth : nullptr);
    // xcb returns an object even for a failed connection. Returning here destroys `connection`,
    // which stops the watchdog and then disconnects that object.
    if (xcb_connection_has_error(connection->connection_)) {
        return deadline.over() ? "x11: display " + display + " did not answer in time"
                               : "x11: display " + display + " refused the connection";
    }
    connection->watchdog_->connected();
    return connection;
}

// Returns the reply, which the caller must free, or null on an error, a broken connection, the
// deadline or a stop. Only a wait that was cut short sets timedOut_, so callers can tell it from
// an error reply.
void* X11Requests::awaitReply(unsigned int sequence)
{
    // A request still in xcb's output buffer would never be answered.
    xcb_flush(connection_);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Polled before each wait, because xcb may already have read the reply along with other
        // data, and the descriptor would then not become readable again. On an X error `reply`
        // stays null.
        if (xcb_poll_for_reply(connection_, sequence, &reply, &error) != 0) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(connection_)) {
            // The watchdog's shutdown at the deadline looks like a broken connection here, so the
            // clock decides which of the two it was.
            timedOut_ = deadline_.over();
            return nullptr;
        }
        const sys::Readiness ready = sys::waitFor(xcb_get_file_descriptor(connection_), POLLIN, deadline_);
        if (ready == sys::Readiness::timedOut || ready == sys::Readiness::stopped) {
            timedOut_ = true;
            return nullptr;
        }
    }
}

xcb_atom_t X11Requests::atom(const char* name)
{
    // The 0 asks the server to create an atom that does not exist yet, so XCB_ATOM_NONE means a
    // failed request, not an unknown name.
    const auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const auto found = reply<xcb_intern_atom_reply_t>(cookie.sequence);
    return found ? found->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> X11Requests::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                  std::uint32_t most)
{
    // The protocol counts the length in units of four bytes, so `most` is directly a number of
    // 32-bit values.
    const auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, most);
    const auto found = reply<xcb_get_property_reply_t>(cookie.sequence);
    // An absent property, or one of another type, still gets a reply, but without usable data.
    // Checking format and type turns both into an empty result.
    if (!found || found->format != 32 || found->type != type) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(found.get()));
    // The length is in bytes: 8 bytes are 2 values. They are copied because they lie inside the
    // reply, which is freed on return.
    const int count = xcb_get_property_value_length(found.get()) / 4;
    return std::vector<std::uint32_t>(values, values + std::max(count, 0));
}

std::string X11Requests::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // The byte limit is divided by 4 because the request counts in four-byte units, even for 8-bit
    // text.
    const auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, compositor_limits::titleBytes / 4);
    const auto found = reply<xcb_get_property_reply_t>(cookie.sequence);
    if (!found || found->format != 8 || found->type != type) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(found.get())),
                       static_cast<std::size_t>(std::max(xcb_get_property_value_length(found.get()), 0)));
}

std::optional<xcb_window_t> X11Requests::parent(xcb_window_t window)
{
    // The root's parent is XCB_WINDOW_NONE, which ends a walk upwards. A failed query, as for a
    // window that is gone, gives nothing instead.
    const auto found = reply<xcb_query_tree_reply_t>(xcb_query_tree(connection_, window).sequence);
    if (!found) return std::nullopt;
    return found->parent;
}

X11Connection::~X11Connection()
{
    // The watchdog first: it must not touch the socket once xcb closes its copy.
    watchdog_.reset();
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

} // namespace host
