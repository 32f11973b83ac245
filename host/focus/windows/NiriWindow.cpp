/*
 * Talks to niri over its socket, for the click's window step, for following the focus and for the
 * status check. The window step asks for the list, picks the target's window and sends the focus
 * action, all on one connection. Following the focus uses a lasting connection that carries
 * events, and a new connection for each look. NiriIpc supplies the request text and reads the
 * replies, while the deadline passed in bounds each exchange. The row at the end hands these
 * functions to the code that works with any desktop.
 */
#include "NiriWindow.hpp"

#include <variant>

#include "CompositorSocket.hpp"
#include "Desktop.hpp"
#include "NiriIpc.hpp"
#include "host/focus/steps/ValueShapes.hpp"

namespace host {

using compositor_socket::failed;
using compositor_socket::shortReplyBytes;

// Requests and replies strictly alternate on the one connection: the list must be read in full
// before the focus action is sent, or its line would be taken for the action's reply.
FocusStep focusNiriWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline)
{
    const std::string what = "niri: ";
    std::string why;
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) return failed(what, "cannot reach its socket (" + why + ")", deadline);
    // Borrows the connection by reference, so the list can only be asked for while this function
    // runs.
    const WindowList list = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
        if (!exchange->send(niri_ipc::windowsRequest(), deadline)) return exchange->why();
        const std::optional<std::string> listing = exchange->receiveLine(compositor_limits::replyBytes, deadline);
        if (!listing) return "no window list: " + exchange->why();
        return niri_ipc::windows(*listing);
    };
    const auto chosen = chooseListedWindow(list, target, deadline);
    if (const std::string* none = std::get_if<std::string>(&chosen)) return failed(what, *none, deadline);
    const CompositorWindow& window = std::get<CompositorWindow>(chosen);
    if (!exchange->send(niri_ipc::focusRequest(window), deadline)) return failed(what, exchange->why(), deadline);
    const std::optional<std::string> reply = exchange->receiveLine(shortReplyBytes, deadline);
    if (!reply) return failed(what, "focus: " + exchange->why(), deadline);
    // The compositor did answer here, so its own reason is reported as a refusal, apart from the
    // failures to reach it or hear from it.
    if (const std::optional<std::string> failure = niri_ipc::actionFailure(*reply))
        return {false, what + "focus refused: " + *failure};
    return {true, what + "focused window " + window.id};
}

// The deadline `connected` covers both opening the connection and the reply to the event stream
// request; the source is only handed out once that reply says "Handled".
std::unique_ptr<FocusSource> openNiriFocus(const DesktopSession& session, const sys::Deadline& connected,
                                           const sys::StopSignal*, std::string& why)
{
    std::optional<sys::SocketExchange> events = sys::SocketExchange::open(session.address, connected, why);
    if (!events) {
        why = "niri: cannot reach its socket (" + why + ")";
        return nullptr;
    }
    std::optional<std::string> handled;
    if (events->send(niri_ipc::eventStreamRequest(), connected))
        handled = events->receiveLine(shortReplyBytes, connected);
    if (!handled || niri_ipc::actionFailure(*handled)) {
        // The inner dereference holds because of the test above: when a reply is there, this
        // branch is reached only if actionFailure() gave a reason. With no reply, the connection's
        // own reason is used.
        why = "niri: no event stream (" + (handled ? *niri_ipc::actionFailure(*handled) : events->why()) + ")";
        return nullptr;
    }
    // Copied because the look callable lives on in the focus source, after the reference to the
    // session may have ended.
    const std::string socket = session.address;
    // Opens its own connection for each look, since the other one has been turned over to events
    // and a reply there would have to be told apart from them.
    auto look = [socket](const sys::Deadline& deadline) -> std::variant<FocusLook, std::string> {
        std::string why;
        std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
        if (!exchange) return "niri: cannot reach its socket (" + why + ")";
        if (!exchange->send(niri_ipc::focusedWindowRequest(), deadline)) return "niri: " + exchange->why();
        const std::optional<std::string> reply = exchange->receiveLine(shortReplyBytes, deadline);
        if (!reply) return "niri: no focused window: " + exchange->why();
        auto focused = niri_ipc::focusedWindow(*reply);
        if (const std::string* failure = std::get_if<std::string>(&focused)) return "niri: " + *failure;
        FocusLook look;
        look.focused = std::get<std::optional<CompositorWindow>>(focused);
        // Keeps the connection open after the look returns, for as long as the list callable or a
        // copy of it exists.
        auto shared = std::make_shared<sys::SocketExchange>(std::move(*exchange));
        // Sent on the connection that has already given its focus reply, so the next line is the
        // list. The deadline is the look's own, copied: a list asked for after it has passed gets
        // no fresh time.
        look.windows = [shared, deadline]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            if (!shared->send(niri_ipc::windowsRequest(), deadline)) return "niri: " + shared->why();
            const std::optional<std::string> listing = shared->receiveLine(compositor_limits::replyBytes, deadline);
            if (!listing) return "niri: no window list: " + shared->why();
            return niri_ipc::windows(*listing);
        };
        return look;
    };
    return std::make_unique<compositor_socket::LineEventsFocus>("niri", std::move(*events), std::move(look),
                                                                niri_ipc::focusOrTitleEvent);
}

namespace {

constexpr std::string_view variables[] = {"NIRI_SOCKET"};

// An unset variable goes through the same path check as a set one. The result carries only the
// socket address; its pointer is left null.
std::optional<DesktopSession> detect(const EnvironmentLookup& environment)
{
    const std::string socket = environment("NIRI_SOCKET").value_or("");
    if (!value_shapes::socketPath(socket)) return std::nullopt;
    return DesktopSession{nullptr, socket};
}

// The window is looked for by the terminal's process, so without one the socket is not even
// opened. The empty second part means no advice for the user.
WindowStepResult bringForward(const DesktopSession& session, const WindowRequest& request, const WindowStepFiles&,
                              const sys::Deadline& deadline)
{
    if (!request.terminal) return terminalProcessUnknown("niri");
    return {focusNiriWindow(session.address, *request.terminal, deadline), {}};
}

// Asks for the version, which shows that the compositor answers without moving any window.
WindowStepStatus status(const DesktopSession& session, const WindowStepFiles&, const sys::Deadline& deadline)
{
    return compositor_socket::answers(
        "niri", session.address,
        [](sys::SocketExchange& exchange, const sys::Deadline& deadline, std::string&) -> std::optional<std::string> {
            if (!exchange.send("\"Version\"\n", deadline)) return std::nullopt;
            return exchange.receiveLine(shortReplyBytes, deadline);
        },
        deadline);
}

} // namespace

// A const at namespace scope is private to its source file unless declared extern, and other files
// need to name this row. The values are matched by position, so their order must follow the fields
// of Desktop.
extern const Desktop niriDesktop{"niri", variables, detect, bringForward, status, openNiriFocus,
                                 "its event stream (WindowFocusChanged, WindowOpenedOrChanged)"};

} // namespace host
