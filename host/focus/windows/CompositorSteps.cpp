/*
 * Brings a window forward in sway, Hyprland or niri over the compositor's socket, and checks
 * whether such a compositor answers. Each focus function passes a listing callback to
 * chooseListedWindow, sends a focus request for the window it chose, and reads the reply for a
 * refusal. The callback can run several times, since titles may change between lists. sway and
 * niri use one connection throughout, so each reply is read whole before the next request;
 * Hyprland gets a new connection per request. Everything in one step shares the caller's deadline.
 */
#include "CompositorSteps.hpp"

#include <cstdint>
#include <utility>
#include <variant>

#include "HyprlandIpc.hpp"
#include "I3Ipc.hpp"
#include "NiriIpc.hpp"
#include "system/SocketExchange.hpp"

namespace host {

namespace {

// Limit for replies to focus and version requests; window lists get the much larger
// compositor_limits::replyBytes (8 MiB against 64 KiB).
constexpr std::size_t shortReplyBytes = 64 * 1024;

// A failed exchange: cut off when the other end did not answer in time.
FocusStep failed(const std::string& what, const std::string& why, const sys::Deadline& deadline)
{
    return {false, what + why, deadline.over()};
}

// One i3-ipc request and its reply's payload.
std::optional<std::string> i3Request(sys::SocketExchange& exchange, i3_ipc::MessageType type, std::string_view payload,
                                     std::size_t limit, const sys::Deadline& deadline, std::string& why)
{
    // Stays empty when either the send or the read fails, so one check covers both and the
    // exchange tells which reason applies.
    std::optional<std::string> header;
    if (exchange.send(i3_ipc::encode(type, payload), deadline)) header = exchange.receive(i3_ipc::headerBytes, deadline);
    if (!header) {
        why = exchange.why();
        return std::nullopt;
    }
    // The limit is applied to the header, so a reply that announces too long a body is refused
    // before any of the body is read.
    const std::optional<i3_ipc::Header> decoded = i3_ipc::decodeHeader(*header, limit);
    if (!decoded || decoded->type != static_cast<std::uint32_t>(type)) {
        why = "not an i3-ipc reply of that type, or one too long";
        return std::nullopt;
    }
    // Reading exactly the announced length leaves the connection at the start of the next header,
    // which lets the caller send another request on it.
    std::optional<std::string> body = exchange.receive(decoded->length, deadline);
    if (!body) why = exchange.why();
    return body;
}

} // namespace

FocusStep focusSwayWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline)
{
    const std::string what = "sway: ";
    std::string why;
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) return failed(what, "cannot reach its socket (" + why + ")", deadline);
    // Each call asks for the tree again on the same connection. `why` is shared with the enclosing
    // function and holds the reason of the latest failed request.
    const WindowList list = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
        const std::optional<std::string> tree =
            i3Request(*exchange, i3_ipc::MessageType::getTree, {}, compositor_limits::replyBytes, deadline, why);
        if (!tree) return "no window tree: " + why;
        std::optional<std::vector<CompositorWindow>> windows = i3_ipc::windowsInTree(*tree);
        if (!windows) return std::string("the window tree could not be read");
        return std::move(*windows);
    };
    const auto chosen = chooseListedWindow(list, target, deadline);
    if (const std::string* none = std::get_if<std::string>(&chosen)) return failed(what, *none, deadline);
    const CompositorWindow& window = std::get<CompositorWindow>(chosen);
    const std::optional<std::string> reply = i3Request(*exchange, i3_ipc::MessageType::runCommand,
                                                       i3_ipc::focusCommand(window), shortReplyBytes, deadline, why);
    if (!reply) return failed(what, "focus: " + why, deadline);
    // A refusal is an answer, so it does not go through failed(), which would mark it as cut off
    // if the deadline had passed meanwhile.
    if (const std::optional<std::string> failure = i3_ipc::commandFailure(*reply))
        return {false, what + "focus refused: " + *failure};
    return {true, what + "focused container " + window.id};
}

FocusStep focusHyprlandWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline)
{
    const std::string what = "hyprland: ";
    // One request per connection; Hyprland serves its socket synchronously,
    // so each is sent whole and the connection closed once answered.
    const auto ask = [&](const std::string& request, std::size_t limit, std::string& why) -> std::optional<std::string> {
        std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
        if (!exchange) return std::nullopt;
        std::optional<std::string> reply;
        // The reply carries no length that is read here: it ends where the connection ends, within
        // `limit`.
        if (exchange->send(request, deadline)) reply = exchange->receiveToEnd(limit, deadline);
        if (!reply) why = exchange->why();
        return reply;
    };
    std::string why;
    // Fetched before choosing, because its shape decides between a window chosen here and one left
    // to Hyprland.
    std::optional<std::string> listing = ask(std::string(hyprland_ipc::listClients), compositor_limits::replyBytes, why);
    if (!listing) return failed(what, "no client list: " + why, deadline);
    std::string request;
    // This parse only tests the shape. The text is kept, so the first call of the callback below
    // can use it without a second request.
    if (hyprland_ipc::clients(*listing)) {
        const WindowList list = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            // The first call finds the list fetched above. The std::exchange below empties
            // `listing`, so each later call fetches a new one; without that, a retry would see the
            // old titles again.
            if (!listing) listing = ask(std::string(hyprland_ipc::listClients), compositor_limits::replyBytes, why);
            if (!listing) return "no client list: " + why;
            std::optional<std::vector<CompositorWindow>> windows = hyprland_ipc::clients(*std::exchange(listing, {}));
            if (!windows) return std::string("the client list could not be read");
            return std::move(*windows);
        };
        const auto chosen = chooseListedWindow(list, target, deadline);
        if (const std::string* none = std::get_if<std::string>(&chosen)) return failed(what, *none, deadline);
        request = *hyprland_ipc::focusRequest(std::get<CompositorWindow>(chosen));
    } else {
        // A list in a shape not known here: the process's window as Hyprland picks it.
        request = hyprland_ipc::focusProcessRequest(target.pid);
    }
    // Goes out on a new connection, like the list before it.
    const std::optional<std::string> reply = ask(request, shortReplyBytes, why);
    if (!reply) return failed(what, "focus: " + why, deadline);
    if (const std::optional<std::string> failure = hyprland_ipc::dispatchFailure(*reply))
        return {false, what + "focus refused: " + *failure};
    // Logs what follows the request's last space. Without a space, rfind gives npos, npos + 1
    // wraps to 0, and the whole request is logged.
    return {true, what + "focused " + request.substr(request.rfind(' ') + 1)};
}

FocusStep focusNiriWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline)
{
    const std::string what = "niri: ";
    std::string why;
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) return failed(what, "cannot reach its socket (" + why + ")", deadline);
    const WindowList list = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
        if (!exchange->send(niri_ipc::windowsRequest(), deadline)) return exchange->why();
        // A reply is one line. It is taken whole here, so the line read after the focus request is
        // the answer to that request.
        const std::optional<std::string> listing = exchange->receiveLine(compositor_limits::replyBytes, deadline);
        if (!listing) return "no window list: " + exchange->why();
        return niri_ipc::windows(*listing);
    };
    const auto chosen = chooseListedWindow(list, target, deadline);
    if (const std::string* none = std::get_if<std::string>(&chosen)) return failed(what, *none, deadline);
    const CompositorWindow& window = std::get<CompositorWindow>(chosen);
    // Sent on the connection that carried the list, once chooseListedWindow has stopped asking for
    // more.
    if (!exchange->send(niri_ipc::focusRequest(window), deadline)) return failed(what, exchange->why(), deadline);
    const std::optional<std::string> reply = exchange->receiveLine(shortReplyBytes, deadline);
    if (!reply) return failed(what, "focus: " + exchange->why(), deadline);
    // As for sway, a refusal is reported without the cut-off mark, since niri did answer.
    if (const std::optional<std::string> failure = niri_ipc::actionFailure(*reply))
        return {false, what + "focus refused: " + *failure};
    return {true, what + "focused window " + window.id};
}

std::optional<std::string> compositorFailure(DesktopSession::Kind kind, const std::string& socket,
                                             const sys::Deadline& deadline)
{
    // Filled by open() or i3Request(). The Hyprland and niri cases leave their reason in the
    // exchange, so the message at the end falls back to exchange->why().
    std::string why;
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) return "cannot reach " + socket + " (" + why + ")";
    std::optional<std::string> reply;
    switch (kind) {
    case DesktopSession::Kind::sway:
        reply = i3Request(*exchange, i3_ipc::MessageType::getVersion, {}, shortReplyBytes, deadline, why);
        break;
    case DesktopSession::Kind::hyprland:
        if (exchange->send("j/version", deadline)) reply = exchange->receiveToEnd(shortReplyBytes, deadline);
        break;
    case DesktopSession::Kind::niri:
        if (exchange->send("\"Version\"\n", deadline)) reply = exchange->receiveLine(shortReplyBytes, deadline);
        break;
    // Reached only once the socket has been opened: for another kind of desktop, an unreachable
    // socket is reported first.
    default: return "not a compositor with a socket";
    }
    // What the reply says is not looked at here: for Hyprland and niri, whatever arrives within
    // the limit counts as an answer, while i3Request has also checked the type.
    if (!reply) return "no answer from " + socket + " (" + (why.empty() ? exchange->why() : why) + ")";
    return std::nullopt;
}

} // namespace host
