#include "X11Connection.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <X11/Xauth.h>

#include "system/Socket.hpp"
#include "system/UniqueFd.hpp"

namespace host {

namespace {

// Display ":N[.M]" as its number and screen; nothing for any other form.
std::optional<std::pair<std::string, int>> localDisplay(const std::string& display)
{
    if (!display.starts_with(':')) return std::nullopt;
    const std::size_t dot = display.find('.');
    const std::string number = display.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    unsigned value = 0;
    if (number.empty() || number.size() > 6 ||
        std::from_chars(number.data(), number.data() + number.size(), value).ptr != number.data() + number.size())
        return std::nullopt;
    int screen = 0;
    if (dot != std::string::npos) {
        const std::string rest = display.substr(dot + 1);
        if (rest.empty() || rest.size() > 3 ||
            std::from_chars(rest.data(), rest.data() + rest.size(), screen).ptr != rest.data() + rest.size())
            return std::nullopt;
    }
    return std::pair{number, screen};
}

// libXau keeps its file name in static storage.
std::mutex xauthority;

struct AuthDeleter {
    void operator()(Xauth* auth) const noexcept { XauDisposeAuth(auth); }
};

// The MIT-MAGIC-COOKIE-1 for local display `number` from the user's
// authority file, as xcb_connect would find it; nothing when there is none.
std::unique_ptr<Xauth, AuthDeleter> cookieFor(const std::string& number)
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
    const char* name = "MIT-MAGIC-COOKIE-1";
    char* names[] = {const_cast<char*>(name)};
    int lengths[] = {static_cast<int>(std::char_traits<char>::length(name))};
    const std::lock_guard lock(xauthority);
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
    Watchdog(sys::UniqueFd socket, const sys::Deadline& deadline)
        : socket_(std::move(socket)), deadline_(deadline), thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        finished_.raise();
        thread_.join();
    }
    int socket() const noexcept { return socket_.get(); }

private:
    void watch()
    {
        if (sys::waitFor(finished_.descriptor(), POLLIN, deadline_) != sys::Readiness::ready)
            ::shutdown(socket_.get(), SHUT_RDWR);
    }

    sys::UniqueFd socket_;
    sys::Deadline deadline_;
    sys::StopSignal finished_;
    std::thread thread_;
};

std::variant<std::unique_ptr<X11Connection>, std::string> X11Connection::open(const std::string& display,
                                                                               const sys::Deadline& deadline)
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

    std::unique_ptr<X11Connection> connection(new X11Connection);
    connection->screen_ = screen;
    connection->watchdog_ = std::make_unique<Watchdog>(std::move(socket), deadline);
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
    if (xcb_connection_has_error(connection->connection_)) {
        return deadline.over() ? "x11: display " + display + " did not answer in time"
                               : "x11: display " + display + " refused the connection";
    }
    return connection;
}

X11Connection::~X11Connection()
{
    // The watchdog first: it must not touch the socket once xcb closes its copy.
    watchdog_.reset();
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

} // namespace host
