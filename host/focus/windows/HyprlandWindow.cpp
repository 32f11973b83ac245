/*
 * Focuses a terminal's window in Hyprland, follows the focus and detects the session, through the
 * two sockets in the instance's directory. detect picks the request socket's path, which becomes
 * the session's address, and each request opens a new connection to it. To focus, the step fetches
 * the window list, chooses from it and sends a dispatch. To follow, the event socket stays open
 * and tells when to look again, while the look itself goes through the request socket.
 */
#include "HyprlandWindow.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <sys/stat.h>

#include "CompositorSocket.hpp"
#include "Desktop.hpp"
#include "HyprlandIpc.hpp"
#include "host/focus/steps/ValueShapes.hpp"

namespace host {

using compositor_socket::failed;
using compositor_socket::shortReplyBytes;

namespace {

// One request per connection; Hyprland serves its socket synchronously, so
// each is sent whole and the connection closed once answered.
std::optional<std::string> ask(const std::string& socket, const std::string& request, std::size_t limit,
                               const sys::Deadline& deadline, std::string& why)
{
    // open reports its own failure through why; once connected, the exchange holds the reason, and
    // the one test below covers both a failed send and a failed receive.
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) return std::nullopt;
    std::optional<std::string> reply;
    if (exchange->send(request, deadline)) reply = exchange->receiveToEnd(limit, deadline);
    if (!reply) why = exchange->why();
    return reply;
}

} // namespace

FocusStep focusHyprlandWindow(const std::string& socket, const WindowTarget& target, const sys::Deadline& deadline)
{
    const std::string what = "hyprland: ";
    // Hides the function of the same name, hence host::ask inside: a plain ask there would mean
    // this lambda itself.
    const auto ask = [&](const std::string& request, std::size_t limit, std::string& why) {
        return host::ask(socket, request, limit, deadline, why);
    };
    std::string why;
    std::optional<std::string> listing = ask(std::string(hyprland_ipc::listClients), compositor_limits::replyBytes, why);
    if (!listing) return failed(what, "no client list: " + why, deadline);
    std::string request;
    // Only tests the shape; the reply is parsed again when the list is asked for. An empty list is
    // still readable and goes this way.
    if (hyprland_ipc::clients(*listing)) {
        const WindowList list = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            // The first call uses the reply already in hand, which the exchange below takes out of
            // listing. A further call finds listing empty and asks Hyprland afresh, so it sees the
            // windows and titles as they are by then.
            if (!listing) listing = ask(std::string(hyprland_ipc::listClients), compositor_limits::replyBytes, why);
            if (!listing) return "no client list: " + why;
            std::optional<std::vector<CompositorWindow>> windows = hyprland_ipc::clients(*std::exchange(listing, {}));
            if (!windows) return std::string("the client list could not be read");
            return std::move(*windows);
        };
        const auto chosen = chooseListedWindow(list, target, deadline);
        if (const std::string* none = std::get_if<std::string>(&chosen)) return failed(what, *none, deadline);
        // Dereferenced without a test because clients() lets through only ids that focusRequest
        // accepts.
        request = *hyprland_ipc::focusRequest(std::get<CompositorWindow>(chosen));
    } else {
        // A list in a shape not known here: the process's window as Hyprland picks it.
        request = hyprland_ipc::focusProcessRequest(target.pid);
    }
    const std::optional<std::string> reply = ask(request, shortReplyBytes, why);
    if (!reply) return failed(what, "focus: " + why, deadline);
    if (const std::optional<std::string> failure = hyprland_ipc::dispatchFailure(*reply))
        return {false, what + "focus refused: " + *failure};
    // Keeps what follows the last space: "dispatch focuswindow pid:4242" is reported as "focused
    // pid:4242".
    return {true, what + "focused " + request.substr(request.rfind(' ') + 1)};
}

std::unique_ptr<FocusSource> openHyprlandFocus(const DesktopSession& session, const sys::Deadline& connected,
                                               const sys::StopSignal*, std::string& why)
{
    const std::string socket = session.address;
    // Swaps the last path component: "/tmp/hypr/abc/.socket.sock" gives
    // "/tmp/hypr/abc/.socket2.sock".
    const std::string eventSocket = socket.substr(0, socket.rfind('/') + 1) + ".socket2.sock";
    // Connected before the first look, so an event that comes between that look and the first wait
    // is still there to be read.
    std::optional<sys::SocketExchange> events = sys::SocketExchange::open(eventSocket, connected, why);
    if (!events) {
        why = "hyprland: cannot reach its event socket (" + why + ")";
        return nullptr;
    }
    // Holds its own copy of the path because it lives on in the returned source after this
    // function ends.
    auto look = [socket](const sys::Deadline& deadline) -> std::variant<FocusLook, std::string> {
        std::string why;
        const std::optional<std::string> active =
            ask(socket, std::string(hyprland_ipc::activeWindow), shortReplyBytes, deadline, why);
        if (!active) return "hyprland: no active window: " + why;
        std::optional<std::optional<CompositorWindow>> focused = hyprland_ipc::activeWindowIn(*active);
        if (!focused) return std::string("hyprland: the active window could not be read");
        FocusLook look;
        look.focused = std::move(*focused);
        // Fetches the list only when it is called, on a connection of its own. It keeps the look's
        // deadline, so it has to be called while that still runs.
        look.windows = [socket, deadline]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            std::string why;
            const std::optional<std::string> listing =
                ask(socket, std::string(hyprland_ipc::listClients), compositor_limits::replyBytes, deadline, why);
            if (!listing) return "hyprland: no client list: " + why;
            std::optional<std::vector<CompositorWindow>> windows = hyprland_ipc::clients(*listing);
            if (!windows) return std::string("hyprland: the client list could not be read");
            return std::move(*windows);
        };
        return look;
    };
    return std::make_unique<compositor_socket::LineEventsFocus>("hyprland", std::move(*events), std::move(look),
                                                                hyprland_ipc::focusOrTitleEvent);
}

namespace {

constexpr std::string_view variables[] = {"HYPRLAND_INSTANCE_SIGNATURE", "XDG_RUNTIME_DIR"};

// One path component: it names a directory under the runtime directory.
bool instanceSignature(std::string_view text)
{
    // The text is put into socket paths, where a slash, "." or ".." would name some other
    // directory. The ranges are spelled out, so the locale has no say in what counts as a letter.
    return !text.empty() && text.size() <= 128 && text != "." && text != ".." &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
           });
}

bool existsAsSocket(const std::string& path)
{
    struct stat status {};
    // stat follows links, and a failure of any kind, such as a missing path, counts as no socket.
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::optional<DesktopSession> detect(const EnvironmentLookup& environment)
{
    const std::string signature = environment("HYPRLAND_INSTANCE_SIGNATURE").value_or("");
    if (!instanceSignature(signature)) return std::nullopt;
    // Since Hyprland 0.40 its sockets are in the runtime directory, before that in /tmp.
    const std::string runtime = environment("XDG_RUNTIME_DIR").value_or("");
    const std::string current = runtime + "/hypr/" + signature + "/.socket.sock";
    const std::string older = "/tmp/hypr/" + signature + "/.socket.sock";
    // Takes the runtime directory's path if its socket exists or if neither does, and the one in
    // /tmp if only that exists. A runtime directory that is unset or relative, or a path that
    // fails socketPath, gives /tmp whatever exists.
    return DesktopSession{nullptr, runtime.starts_with('/') && value_shapes::socketPath(current) &&
                                           (existsAsSocket(current) || !existsAsSocket(older))
                                       ? current
                                       : older};
}

WindowStepResult bringForward(const DesktopSession& session, const WindowRequest& request, const WindowStepFiles&,
                              const sys::Deadline& deadline)
{
    if (!request.terminal) return terminalProcessUnknown("hyprland");
    return {focusHyprlandWindow(session.address, *request.terminal, deadline), {}};
}

WindowStepStatus status(const DesktopSession& session, const WindowStepFiles&, const sys::Deadline& deadline)
{
    return compositor_socket::answers(
        "hyprland", session.address,
        [](sys::SocketExchange& exchange, const sys::Deadline& deadline, std::string&) -> std::optional<std::string> {
            // Asking for the version changes nothing in the session, so a status check can send it
            // at any time.
            if (!exchange.send("j/version", deadline)) return std::nullopt;
            return exchange.receiveToEnd(shortReplyBytes, deadline);
        },
        deadline);
}

} // namespace

// The extern gives this const external linkage, which the table in Desktops.cpp needs to take its
// address.
extern const Desktop hyprlandDesktop{"hyprland", variables, detect, bringForward, status, openHyprlandFocus,
                                     "its event socket (activewindowv2, windowtitlev2)"};

} // namespace host
