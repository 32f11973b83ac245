/*
 * Follows the focused window over GNOME Shell's session bus. The opening function finds which
 * connection owns the shell's name, builds a source around it and subscribes to two signals before
 * handing it out. The signal handlers set flags; awaitChange runs the bus until one is set, and
 * look then reads the focus and the window list in one call. Subscribing first means that a change
 * before the first look is still reported.
 */
#include "GnomeShellFocus.hpp"

#include "bus/SessionBusCall.hpp"

namespace host {

using bus::BoundedBus;

namespace {

constexpr const char* shellName = "org.gnome.Shell";
constexpr const char* focusPath = "/org/corvalane/WindowFocus";
constexpr const char* focusInterface = "org.corvalane.WindowFocus";

class GnomeShellFocus final : public FocusSource {
public:
    GnomeShellFocus(BoundedBus bus, std::string shell) : bus_(std::move(bus)), shell_(std::move(shell)) {}

    bool start(std::string& why)
    {
        sd_bus_slot* slot = nullptr;
        // The match names the shell's unique bus name, such as ":1.42", because signals carry that
        // as their sender and not org.gnome.Shell.
        const std::string changes = "type='signal',sender='" + shell_ + "',path='" + focusPath + "',interface='" +
                                    focusInterface + "',member='FocusChanged'";
        // The handlers get this object's address as their userdata, so it must not move while the
        // slots live; the opening function keeps it behind a unique_ptr.
        if (sd_bus_add_match_async(bus_.get(), &slot, changes.c_str(), onChange, nullptr, this) < 0) {
            why = "gnome-shell: cannot follow the extension's signal";
            return false;
        }
        changes_.reset(slot);
        const std::string owner = "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                                  std::string(shellName) + "'";
        if (sd_bus_add_match_async(bus_.get(), &slot, owner.c_str(), onOwner, nullptr, this) < 0) {
            why = "gnome-shell: cannot follow the shell's name";
            return false;
        }
        owner_.reset(slot);
        return true;
    }

    std::variant<FocusLook, std::string> look(const sys::Deadline& deadline) override
    {
        const auto reply = bus::callOnSessionBus(bus_, shellName, focusPath, focusInterface, "Focus", {}, deadline);
        if (!reply) return "gnome-shell: the window-focus extension: " + reply.why;
        sd_bus_message* m = reply.message.get();
        std::uint64_t focused = 0;
        if (sd_bus_message_read(m, "t", &focused) < 0 || sd_bus_message_enter_container(m, 'a', "(tus)") < 0)
            return std::string("gnome-shell: the extension's answer could not be read");
        std::vector<CompositorWindow> windows;
        std::uint64_t id = 0;
        std::uint32_t pid = 0;
        const char* title = nullptr;
        int read = 0;
        // Ends at the window limit or at the end of the array, where read is 0; a negative value
        // is a broken message and fails the whole look below.
        while (windows.size() < compositor_limits::windows &&
               (read = sd_bus_message_read(m, "(tus)", &id, &pid, &title)) > 0) {
            CompositorWindow window{std::to_string(id), std::nullopt,
                                    std::string(title).substr(0, compositor_limits::titleBytes)};
            // A process id of 0 or above INT32_MAX leaves the pid unset, but the window stays in
            // the list.
            if (pid > 0 && pid <= INT32_MAX) window.pid = static_cast<pid_t>(pid);
            windows.push_back(std::move(window));
        }
        if (read < 0) return std::string("gnome-shell: the extension's answer could not be read");
        FocusLook look;
        // Has to run before the list is moved into the closure below. A focused id of 0, or one
        // not in the list, leaves look.focused empty.
        for (const CompositorWindow& window : windows)
            if (focused != 0 && window.id == std::to_string(focused)) look.focused = window;
        // Hands out copies of the list already read, so asking for it costs no second bus call and
        // it fits the focus above.
        look.windows = [windows = std::move(windows)]() -> std::variant<std::vector<CompositorWindow>, std::string> {
            return windows;
        };
        return look;
    }

    Change awaitChange(const sys::Deadline& deadline) override
    {
        if (!bus_.runUntil([this] { return changed_ || restarted_; }, deadline)) {
            if (deadline.over()) return Change::quiet;
            return broke("gnome-shell: the session bus connection ended");
        }
        // Tested before changed_ and never cleared: once org.gnome.Shell has changed hands, shell_
        // is out of date and this source cannot go on.
        if (restarted_) return broke("gnome-shell: the shell left the bus or restarted");
        // Several signals since the last wait make one change; a signal that comes after this
        // reset counts for the next wait.
        changed_ = false;
        return Change::changed;
    }

private:
    static int onChange(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<GnomeShellFocus*>(userdata);
        return bus::guarded("GNOME Shell's FocusChanged", [&] {
            // The bus routes only the shell's; another peer's could only make the host look again.
            const char* sender = sd_bus_message_get_sender(message);
            if (sender != nullptr && self->shell_ == sender) self->changed_ = true;
            return 0;
        });
    }

    static int onOwner(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<GnomeShellFocus*>(userdata);
        return bus::guarded("GNOME Shell's change of owner", [&] {
            const char* sender = sd_bus_message_get_sender(message);
            if (sender != nullptr && std::string_view(sender) == "org.freedesktop.DBus") self->restarted_ = true;
            return 0;
        });
    }

    BoundedBus bus_;
    std::string shell_;
    // Declared after bus_, so the slots are released before the bus they belong to.
    bus::Slot changes_;
    bus::Slot owner_;
    bool changed_ = false;
    bool restarted_ = false;
};

} // namespace

std::unique_ptr<FocusSource> openGnomeShellFocus(const DesktopSession&, const sys::Deadline& connected,
                                                 const sys::StopSignal*, std::string& why)
{
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) return nullptr;
    const auto owner = bus::callOnSessionBus(
        *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", shellName) >= 0; }, connected);
    const char* shell = nullptr;
    if (!owner || sd_bus_message_read(owner.message.get(), "s", &shell) < 0) {
        why = "gnome-shell: the shell is not on the session bus (" + owner.why + ")";
        return nullptr;
    }
    // shell points into the owner message; the constructor's string parameter copies it while that
    // message still lives.
    auto source = std::make_unique<GnomeShellFocus>(std::move(*bus), shell);
    if (!source->start(why)) return nullptr;
    return source;
}

} // namespace host
