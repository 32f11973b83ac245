/*
 * Brings a window forward on sway and checks that sway answers, over its i3-ipc socket. The window
 * step fetches the tree, picks the target's container from it and sends a focus command on the
 * same connection. Each exchange goes through swayRequest(), which the focus source uses as well,
 * so framing and reply checks sit in one place. The row at the end offers the step, the check and
 * the focus source to the code that works with any desktop.
 */
#include "SwayWindow.hpp"

#include <cstdint>
#include <utility>
#include <variant>

#include "CompositorSocket.hpp"
#include "Desktop.hpp"
#include "SwayFocus.hpp"
#include "host/focus/steps/ValueShapes.hpp"

namespace host {

using compositor_socket::failed;
using compositor_socket::shortReplyBytes;

// Reads in two parts: the fixed-size header first, then as many payload bytes as it announces.
// `why` is written only on failure. A refused header leaves its payload unread, so the connection
// should not be used for another request after that.
std::optional<std::string> swayRequest(sys::SocketExchange& exchange, i3_ipc::MessageType type,
                                       std::string_view payload, std::size_t limit, const sys::Deadline& deadline,
                                       std::string& why)
{
    std::optional<std::string> header;
    if (exchange.send(i3_ipc::encode(type, payload), deadline)) header = exchange.receive(i3_ipc::headerBytes, deadline);
    if (!header) {
        why = exchange.why();
        return std::nullopt;
    }
    const std::optional<i3_ipc::Header> decoded = i3_ipc::decodeHeader(*header, limit);
    // A reply carries the type number of its request, so a different number means this is not the
    // answer being waited for.
    if (!decoded || decoded->type != static_cast<std::uint32_t>(type)) {
        why = "not an i3-ipc reply of that type, or one too long";
        return std::nullopt;
    }
    std::optional<std::string> body = exchange.receive(decoded->length, deadline);
    if (!body) why = exchange.why();
    return body;
}

// Success means that sway accepted the focus command; the tree is not read again to confirm it.
FocusStep focusSwayWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline)
{
    const std::string what = "sway: ";
    std::string why;
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) return failed(what, "cannot reach its socket (" + why + ")", deadline);
    // Borrows the connection and `why` by reference, so it must not be kept past this call. A tree
    // that cannot be read is reported as such, and not as an empty list.
    const WindowList list = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
        const std::optional<std::string> tree =
            swayRequest(*exchange, i3_ipc::MessageType::getTree, {}, compositor_limits::replyBytes, deadline, why);
        if (!tree) return "no window tree: " + why;
        std::optional<std::vector<CompositorWindow>> windows = i3_ipc::windowsInTree(*tree);
        if (!windows) return std::string("the window tree could not be read");
        return std::move(*windows);
    };
    const auto chosen = chooseListedWindow(list, target, deadline);
    if (const std::string* none = std::get_if<std::string>(&chosen)) return failed(what, *none, deadline);
    // Refers into `chosen`, which has to stay in place until the id has been used in the last
    // message.
    const CompositorWindow& window = std::get<CompositorWindow>(chosen);
    const std::optional<std::string> reply = swayRequest(*exchange, i3_ipc::MessageType::runCommand,
                                                       i3_ipc::focusCommand(window), shortReplyBytes, deadline, why);
    if (!reply) return failed(what, "focus: " + why, deadline);
    // A reply that arrived can still report a failed command, so its content is checked before
    // success is claimed.
    if (const std::optional<std::string> failure = i3_ipc::commandFailure(*reply))
        return {false, what + "focus refused: " + *failure};
    return {true, what + "focused container " + window.id};
}

namespace {

constexpr std::string_view variables[] = {"SWAYSOCK"};

// Looks only at the variable's value and its shape as a path; whether anything listens there shows
// when a step or the status check connects.
std::optional<DesktopSession> detect(const EnvironmentLookup& environment)
{
    const std::string socket = environment("SWAYSOCK").value_or("");
    if (!value_shapes::socketPath(socket)) return std::nullopt;
    return DesktopSession{nullptr, socket};
}

WindowStepResult bringForward(const DesktopSession& session, const WindowRequest& request, const WindowStepFiles&,
                              const sys::Deadline& deadline)
{
    // The container is matched to the terminal's process, so there is nothing to search for
    // without one.
    if (!request.terminal) return terminalProcessUnknown("sway");
    return {focusSwayWindow(session.address, *request.terminal, deadline), {}};
}

// A version request changes nothing on the desktop, and its reply passes the same header checks as
// the real step's.
WindowStepStatus status(const DesktopSession& session, const WindowStepFiles&, const sys::Deadline& deadline)
{
    return compositor_socket::answers(
        "sway", session.address,
        [](sys::SocketExchange& exchange, const sys::Deadline& deadline, std::string& why) {
            return swayRequest(exchange, i3_ipc::MessageType::getVersion, {}, shortReplyBytes, deadline, why);
        },
        deadline);
}

} // namespace

// Declared extern so that other files can link to it. The values follow the field order of
// Desktop.
extern const Desktop swayDesktop{"sway", variables, detect, bringForward, status, openSwayFocus,
                                 "IPC window events (focus, title)"};

} // namespace host
