/*
 * Tells which window has the focus on an X11 desktop, and waits for that to change. openX11Focus()
 * connects, picks the root window of the display's screen and has start() intern the atoms and
 * subscribe to the root, which must happen before the other methods are used. look() then reads
 * the active window and moves the title subscription to it, recording it in titled_. awaitChange()
 * judges events by that same field, so it follows the window that the last look() found.
 */
#include "X11Focus.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <xcb/xcb.h>

#include "X11Connection.hpp"

namespace host {

namespace {

// Windows beyond this many are neither listed by look() nor recognised by windowHolding().
constexpr std::uint32_t mostClients = 1024;
// Bounds the walk from an inner window to its top-level, each step of which costs a round trip.
constexpr int deepestWidget = 16;
// What is remembered of WINDOWIDs' top-levels.
constexpr std::size_t rememberedHolders = 256;

class X11Focus final : public FocusSource {
public:
    X11Focus(std::unique_ptr<X11Connection> x11, xcb_window_t root) : x11_(std::move(x11)), root_(root) {}

    bool start(const sys::Deadline& deadline, std::string& why)
    {
        X11Requests requests(x11_->get(), deadline);
        activeWindow_ = requests.atom("_NET_ACTIVE_WINDOW");
        clientList_ = requests.atom("_NET_CLIENT_LIST");
        windowPid_ = requests.atom("_NET_WM_PID");
        name_ = requests.atom("_NET_WM_NAME");
        utf8_ = requests.atom("UTF8_STRING");
        // One check after all five requests is enough, as a missed deadline leaves its mark on
        // `requests`.
        if (requests.timedOut()) {
            why = "x11: no answer in time";
            return false;
        }
        // Only these two atoms are indispensable. Without the others describe() just leaves out
        // the pid or the title.
        if (activeWindow_ == XCB_ATOM_NONE || clientList_ == XCB_ATOM_NONE) {
            why = "x11: cannot intern the EWMH atoms";
            return false;
        }
        // Subscribed before the first look(), so a focus change after that look raises an event.
        select(root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
        return true;
    }

    std::variant<FocusLook, std::string> look(const sys::Deadline& deadline) override
    {
        X11Requests requests(x11_->get(), deadline);
        const std::vector<std::uint32_t> active = requests.cardinals(root_, activeWindow_, XCB_ATOM_WINDOW, 1);
        if (requests.timedOut()) return std::string("x11: no answer in time");
        // A broken connection also yields an empty property, which would otherwise pass for a
        // desktop where no window has the focus.
        if (xcb_connection_has_error(x11_->get())) return std::string("x11: the connection broke");
        FocusLook look;
        const xcb_window_t focused = active.size() == 1 ? active.front() : xcb_window_t{XCB_WINDOW_NONE};
        // Selecting replaces this client's whole event mask on a window. The root is therefore
        // spared when the old window is dropped, or the subscription made in start() would be
        // lost.
        if (focused != titled_) {
            // Its title changes when a tabbed terminal switches tab: followed while it has the focus.
            if (titled_ != XCB_WINDOW_NONE && titled_ != root_) select(titled_, XCB_EVENT_MASK_NO_EVENT);
            // Comes before describe() reads the title, so a change just after the reading still
            // raises an event.
            if (focused != XCB_WINDOW_NONE) select(focused, XCB_EVENT_MASK_PROPERTY_CHANGE);
            titled_ = focused;
        }
        if (focused != XCB_WINDOW_NONE) look.focused = describe(requests, focused);
        if (requests.timedOut()) return std::string("x11: no answer in time");
        // Runs only when the caller asks for the list. It uses this object, so it must not be
        // called after the object is gone, and it keeps a copy of the deadline, so a late call has
        // only the time that is left.
        look.windows = [this, deadline]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            X11Requests listing(x11_->get(), deadline);
            const std::vector<std::uint32_t> clients = listing.cardinals(root_, clientList_, XCB_ATOM_WINDOW, mostClients);
            std::vector<CompositorWindow> windows;
            for (const std::uint32_t client : clients) {
                windows.push_back(describe(listing, client));
                // Checked for each window, so that a server that stopped answering ends the loop
                // and a half-filled list is not returned.
                if (listing.timedOut()) return std::string("x11: no answer in time");
            }
            return windows;
        };
        return look;
    }

    // Climbs from `window` through its parents until one is in the window manager's list. If
    // window 70 is an inner widget of managed window 50, the first round misses 70, the second
    // finds 50, and "50" is returned and remembered under 70. Failures are not remembered, so they
    // are looked up again.
    std::optional<std::string> windowHolding(std::uint32_t window, const sys::Deadline& deadline) override
    {
        if (const auto known = holders_.find(window); known != holders_.end()) return known->second;
        X11Requests requests(x11_->get(), deadline);
        const std::vector<std::uint32_t> clients = requests.cardinals(root_, clientList_, XCB_ATOM_WINDOW, mostClients);
        xcb_window_t at = window;
        for (int depth = 0; depth < deepestWidget && at != XCB_WINDOW_NONE && at != root_; ++depth) {
            if (std::find(clients.begin(), clients.end(), at) != clients.end()) {
                // Emptying the whole map keeps it within its limit. A forgotten window merely
                // costs another walk.
                if (holders_.size() >= rememberedHolders) holders_.clear();
                return holders_[window] = std::to_string(at);
            }
            const std::optional<xcb_window_t> up = requests.parent(at);
            if (!up) break;
            at = *up;
        }
        return std::nullopt;
    }

    Change awaitChange(const sys::Deadline& deadline) override
    {
        xcb_connection_t* connection = x11_->get();
        for (;;) {
            bool changed = false;
            // The queue is emptied before waiting, since events that xcb read while look() awaited
            // its replies would not make the descriptor readable again. However many relevant
            // events there are, they count as one change.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                changed = changed || relevant(*event);
                std::free(event);
            }
            // xcb_poll_for_event returns null both for an empty queue and for a broken connection,
            // so the two are told apart here.
            if (xcb_connection_has_error(connection)) return broke("x11: the connection to the display broke");
            if (changed) return Change::changed;
            switch (sys::waitFor(xcb_get_file_descriptor(connection), POLLIN, deadline)) {
            // Leaves the switch, not the loop: the next round reads what arrived.
            case sys::Readiness::ready: break;
            case sys::Readiness::failed: return broke("x11: waiting on the display failed");
            case sys::Readiness::timedOut:
            case sys::Readiness::stopped: return Change::quiet;
            }
        }
    }

private:
    void select(xcb_window_t window, std::uint32_t mask)
    {
        xcb_change_window_attributes(x11_->get(), window, XCB_CW_EVENT_MASK, &mask);
        // This request has no reply to wait for, so without a flush it could sit in the buffer
        // while awaitChange() waits for its events.
        xcb_flush(x11_->get());
    }

    CompositorWindow describe(X11Requests& requests, xcb_window_t window)
    {
        CompositorWindow described;
        described.id = std::to_string(window);
        if (windowPid_ != XCB_ATOM_NONE) {
            const std::vector<std::uint32_t> pid = requests.cardinals(window, windowPid_, XCB_ATOM_CARDINAL, 1);
            // Keeps the value positive once it is a pid_t. Zero or anything above INT32_MAX leaves
            // the pid unset.
            if (pid.size() == 1 && pid.front() > 0 && pid.front() <= INT32_MAX) described.pid = static_cast<pid_t>(pid.front());
        }
        if (name_ != XCB_ATOM_NONE && utf8_ != XCB_ATOM_NONE) described.title = requests.text(window, name_, utf8_);
        return described;
    }

    bool relevant(const xcb_generic_event_t& event) const
    {
        // The top bit only marks an event sent by another client, so it is masked off before
        // comparing.
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // Other root properties, the client list among them, change without the focus moving and
        // are ignored.
        if (property.window == root_) return property.atom == activeWindow_;
        return property.window == titled_ && (property.atom == name_ || property.atom == XCB_ATOM_WM_NAME);
    }

    std::unique_ptr<X11Connection> x11_;
    xcb_window_t root_;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t clientList_ = XCB_ATOM_NONE;
    xcb_atom_t windowPid_ = XCB_ATOM_NONE;
    xcb_atom_t name_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
    // The window whose title changes are subscribed to, or XCB_WINDOW_NONE. look() keeps it in
    // step with its calls to select().
    xcb_window_t titled_ = XCB_WINDOW_NONE;
    // Keyed by the window asked about, with its top-level's id in decimal as the value.
    std::map<std::uint32_t, std::string> holders_;
};

} // namespace

std::unique_ptr<FocusSource> openX11Focus(const DesktopSession& session, const sys::Deadline& connected,
                                          const sys::StopSignal* stop, std::string& why)
{
    auto opened = X11Connection::openLasting(session.address, connected, stop);
    if (std::string* failure = std::get_if<std::string>(&opened)) {
        why = std::move(*failure);
        return nullptr;
    }
    std::unique_ptr<X11Connection> x11 = std::move(std::get<std::unique_ptr<X11Connection>>(opened));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x11->get()));
    // With two screens, screen 1 takes one step and leaves rem at 1. On a display with a single
    // screen the same step brings rem to 0, which is refused below.
    for (int i = 0; i < x11->screen() && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) {
        why = "x11: no such screen on " + session.address;
        return nullptr;
    }
    // The screen data belongs to the xcb connection, which stays open when its owner is moved, so
    // the root can still be read here.
    auto source = std::make_unique<X11Focus>(std::move(x11), screens.data->root);
    // start() has filled in `why`. Destroying the source closes the connection.
    if (!source->start(connected, why)) return nullptr;
    return source;
}

} // namespace host
