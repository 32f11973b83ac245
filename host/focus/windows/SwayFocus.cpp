/*
 * Reads sway's focus from its window tree and waits for window events that may have changed it.
 * Opening subscribes one connection to the events, and that connection is then only read from;
 * each look opens another for the tree. The caller looks, waits for a change and looks again, and
 * after a broken result opens a new source.
 */
#include "SwayFocus.hpp"

#include "CompositorSocket.hpp"
#include "I3Ipc.hpp"
#include "SwayWindow.hpp"

namespace host {

namespace {

// Upper limit for one event's payload, 1,048,576 bytes. A header announcing more ends the source
// before any payload is read.
constexpr std::size_t eventBytes = 1024 * 1024;

class SwayFocus final : public FocusSource {
public:
    SwayFocus(std::string socket, sys::SocketExchange events) : socket_(std::move(socket)), events_(std::move(events)) {}

    std::variant<FocusLook, std::string> look(const sys::Deadline& deadline) override
    {
        std::string why;
        std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket_, deadline, why);
        if (!exchange) return "sway: cannot reach its socket (" + why + ")";
        const std::optional<std::string> tree = swayRequest(*exchange, i3_ipc::MessageType::getTree, {},
                                                            compositor_limits::replyBytes, deadline, why);
        if (!tree) return "sway: no window tree: " + why;
        std::optional<std::string> focused;
        std::optional<std::vector<CompositorWindow>> windows = i3_ipc::windowsInTree(*tree, focused);
        if (!windows) return std::string("sway: the window tree could not be read");
        FocusLook look;
        // If the focused id matches no listed window, the look reports that no window has the
        // focus.
        for (const CompositorWindow& window : *windows)
            if (focused && window.id == *focused) look.focused = window;
        // The tree already held every window this look can list, so the list is kept in the
        // callable and asking for it costs no further request.
        look.windows = [windows = std::move(*windows)]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            return windows;
        };
        return look;
    }

    // Only the first header is waited for until the deadline; later rounds wait until now, which
    // takes just what has arrived. With three events queued, three are read, the fourth receive
    // finds nothing and the loop ends.
    Change awaitChange(const sys::Deadline& deadline) override
    {
        bool changed = false;
        // Every event already here is taken: one look answers them all.
        for (sys::Deadline wait = deadline;; wait = sys::Deadline{sys::Deadline::Clock::now(), deadline.stop}) {
            const std::optional<std::string> header = events_.receive(i3_ipc::headerBytes, wait);
            if (!header) break;
            const std::optional<i3_ipc::Header> decoded = i3_ipc::decodeHeader(*header, eventBytes);
            if (!decoded) return broke("sway: not an i3-ipc event, or one too long");
            // Uses the full deadline, not the shortened wait: once a header is taken its payload
            // must follow, or the next read would start in the middle of an event.
            const std::optional<std::string> payload = events_.receive(decoded->length, deadline);
            if (!payload) return broke("sway: an event was cut short: " + events_.why());
            changed = changed || (decoded->type == i3_ipc::windowEvent && i3_ipc::focusOrTitleEvent(*payload));
        }
        // Comes before the test for a lost connection, so a change already read is still reported.
        if (changed) return Change::changed;
        // Tells a quiet wait from a lost connection by the exact wording of SocketExchange's
        // reasons; if those texts change, these must change with them.
        if (events_.why() == "no answer in time" || events_.why() == "stopped") return Change::quiet;
        return broke("sway: the event connection ended: " + events_.why());
    }

private:
    std::string socket_;
    sys::SocketExchange events_;
};

} // namespace

std::unique_ptr<FocusSource> openSwayFocus(const DesktopSession& session, const sys::Deadline& connected,
                                           const sys::StopSignal*, std::string& why)
{
    std::optional<sys::SocketExchange> events = sys::SocketExchange::open(session.address, connected, why);
    if (!events) {
        why = "sway: cannot reach its socket (" + why + ")";
        return nullptr;
    }
    const std::optional<std::string> subscribed = swayRequest(*events, i3_ipc::MessageType::subscribe, "[\"window\"]",
                                                              compositor_socket::shortReplyBytes, connected, why);
    // The subscribe reply is a single object, while commandFailure() reads a list of results, so
    // {"success":true} is wrapped to [{"success":true}].
    if (!subscribed || i3_ipc::commandFailure("[" + *subscribed + "]")) {
        why = "sway: the window events were not given (" + (subscribed ? *subscribed : why) + ")";
        return nullptr;
    }
    return std::make_unique<SwayFocus>(session.address, std::move(*events));
}

} // namespace host
