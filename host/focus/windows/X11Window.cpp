/*
 * Brings an agent's window to the front on X11 by asking the window manager, and offers this to
 * the program through x11Desktop. bringForward() passes the request to activateX11Window(), which
 * opens its own connection, reads the window manager's client list, settles on one window from it
 * and sends a message to the root window. A known window is tried first, by way of its parents,
 * and the owner's process only if that finds nothing. The connection is closed on return, so
 * activations and status checks share no state.
 */
#include "X11Window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include "Desktop.hpp"
#include "X11Connection.hpp"
#include "X11Focus.hpp"
#include "host/focus/steps/ValueShapes.hpp"

namespace host {

namespace {

std::string hex(std::uint32_t window)
{
    // The longest text, "0x" with eight digits and the terminator, takes 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
}

// Bounds the work on a desktop with very many windows.
constexpr std::uint32_t mostClients = 1024;
// Each level costs a round trip to the server, so the climb through parents is bounded.
constexpr int deepestWidget = 16;

} // namespace

FocusStep activateX11Window(const std::string& display, std::optional<std::uint32_t> window,
                            const std::optional<WindowTarget>& owner, const sys::Deadline& deadline)
{
    auto opened = X11Connection::open(display, deadline);
    if (const std::string* why = std::get_if<std::string>(&opened)) return {false, *why, deadline.over()};
    // A reference into `opened`, which owns the connection and so has to stay in scope to the end.
    const X11Connection& x11 = *std::get<std::unique_ptr<X11Connection>>(opened);
    xcb_connection_t* connection = x11.get();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Stepping past the last screen leaves rem at 0, so a screen number that is too high is caught
    // by the check below.
    for (int i = 0; i < x11.screen() && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return {false, "x11: no such screen on " + display};
    const xcb_window_t root = screens.data->root;

    X11Requests session(connection, deadline);
    const FocusStep noAnswer{false, "x11: no answer in time", true};
    const xcb_atom_t activeWindow = session.atom("_NET_ACTIVE_WINDOW");
    const xcb_atom_t clientList = session.atom("_NET_CLIENT_LIST");
    const xcb_atom_t windowPid = session.atom("_NET_WM_PID");
    if (session.timedOut()) return noAnswer;
    if (activeWindow == XCB_ATOM_NONE || clientList == XCB_ATOM_NONE || windowPid == XCB_ATOM_NONE)
        return {false, "x11: cannot intern the EWMH atoms"};
    const std::vector<std::uint32_t> clients = session.cardinals(root, clientList, XCB_ATOM_WINDOW, mostClients);
    if (session.timedOut()) return noAnswer;
    // A missing property and an empty list look the same here, as cardinals() returns nothing for
    // both.
    if (clients.empty()) return {false, "x11: the window manager lists no windows (no EWMH window manager?)"};
    const auto managed = [&](xcb_window_t candidate) {
        return std::find(clients.begin(), clients.end(), candidate) != clients.end();
    };

    std::optional<xcb_window_t> target;
    if (window) {
        xcb_window_t at = *window;
        // Starts with the window itself, so one that is already managed is taken without a query.
        // A parent query that fails ends the walk with no target, which leaves the search by owner
        // to be tried.
        for (int depth = 0; depth < deepestWidget && at != XCB_WINDOW_NONE && at != root; ++depth) {
            if (managed(at)) {
                target = at;
                break;
            }
            const std::optional<xcb_window_t> up = session.parent(at);
            if (!up) break;
            at = *up;
        }
    }
    if (!target && owner) {
        const xcb_atom_t name = session.atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = session.atom("UTF8_STRING");
        // The owner's managed windows with their titles, as they are now.
        const WindowList list = [&]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            std::vector<CompositorWindow> listed;
            for (const std::uint32_t client : clients) {
                const std::vector<std::uint32_t> pid = session.cardinals(client, windowPid, XCB_ATOM_CARDINAL, 1);
                // Must precede the pid test: a read cut off by the deadline is empty too, and
                // would pass for a window without a pid.
                if (session.timedOut()) return std::string("no answer in time");
                if (pid.size() != 1 || static_cast<pid_t>(pid.front()) != owner->pid) continue;
                listed.push_back({std::to_string(client), owner->pid,
                                  name != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE ? session.text(client, name, utf8)
                                                                                  : ""});
            }
            // Covers the title read last, which comes back empty when the deadline cuts it off.
            if (session.timedOut()) return std::string("no answer in time");
            return listed;
        };
        const auto chosen = chooseListedWindow(list, *owner, deadline);
        if (const std::string* none = std::get_if<std::string>(&chosen))
            return {false, "x11: " + *none, session.timedOut()};
        // The ids were written in decimal by std::to_string above, so "42" turns back into window
        // 42.
        target = static_cast<xcb_window_t>(std::stoul(std::get<CompositorWindow>(chosen).id));
    }
    // The walk through the parents also ends when a query runs out of time. That is reported as no
    // answer, not as a missing window.
    if (session.timedOut()) return noAnswer;
    if (!target) {
        // Names what was searched for: window 30 and pid 42 give "window 0x1e or pid 42".
        std::string what = window ? "window " + hex(*window) : std::string();
        if (owner) what += (what.empty() ? "" : " or ") + std::string("pid ") + std::to_string(owner->pid);
        return {false, "x11: no managed window for " + (what.empty() ? std::string("the agent") : what)};
    }

    // Zeroed first, so the data words not set below are sent as 0.
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    // The message names the window to activate, but is sent to the root.
    request.window = *target;
    request.type = activeWindow;
    request.data.data32[0] = 2; // source: a pager, acting for the user
    request.data.data32[1] = XCB_CURRENT_TIME;
    request.data.data32[2] = XCB_WINDOW_NONE;
    // With these two masks the event goes to clients that selected substructure events on the
    // root, which is how a window manager receives such requests.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    // A round trip: the request has reached the server when it answers.
    const auto synced = session.reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection).sequence);
    if (!synced) return {false, "x11: the server did not confirm the request in time", session.timedOut()};
    return {true, "x11: asked the window manager to activate window " + hex(*target)};
}

namespace {

constexpr std::string_view variables[] = {"DISPLAY"};

// A local display only: windows of another machine's display are not ours to raise.
std::optional<DesktopSession> detect(const EnvironmentLookup& environment)
{
    const std::string display = environment("DISPLAY").value_or("");
    if (!value_shapes::localDisplay(display)) return std::nullopt;
    return DesktopSession{nullptr, display};
}

WindowStepResult bringForward(const DesktopSession& session, const WindowRequest& request, const WindowStepFiles&,
                              const sys::Deadline& deadline)
{
    // With neither of the two, activateX11Window() would have nothing to search by, so this is
    // answered without connecting.
    if (!request.x11Window && !request.terminal)
        return {{false, "x11: neither an X11 window nor a terminal process is known for the agent"}, {}};
    return {activateX11Window(session.address, request.x11Window, request.terminal, deadline), {}};
}

WindowStepStatus status(const DesktopSession& session, const WindowStepFiles&, const sys::Deadline& deadline)
{
    WindowStepStatus status;
    // Opening includes the whole handshake, so success shows that the server answers. The
    // connection is closed again when `opened` goes out of scope.
    auto opened = X11Connection::open(session.address, deadline);
    if (const std::string* why = std::get_if<std::string>(&opened)) {
        status.detail = *why;
        return status;
    }
    status.usable = true;
    status.detail = "display " + session.address + " answers";
    return status;
}

} // namespace

// A const object at namespace scope is local to its source file unless declared extern. The
// initialisers are positional and must follow the order of Desktop's members.
extern const Desktop x11Desktop{"x11", variables, detect, bringForward, status, openX11Focus,
                                "PropertyNotify on the root's _NET_ACTIVE_WINDOW and the active window's title"};

} // namespace host
