/*
 * Follows the active window on KDE by having KWin run a script that calls back over the session
 * bus. openKWinFocus finds KWin's connection, then start registers the receiving object, loads the
 * script, runs it and waits for a first report. From then on onReport stores a valid report in
 * look_ and sets changed_, which look and awaitChange read in turn. Those two also run the bus,
 * which is how later reports get in. Destroying the source unloads the script.
 */
#include "KWinFocus.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "KWinScripts.hpp"
#include "WindowStep.hpp"
#include "bus/SessionBusCall.hpp"

namespace host {

using bus::BoundedBus;

namespace {

constexpr const char* kwinName = "org.kde.KWin";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* reportPath = "/org/corvalane/KWinFocusWatch";
constexpr const char* reportInterface = "org.corvalane.KWinFocus";
constexpr std::size_t reportBytes = 4 * 1024 * 1024;
// Unloading is owed even after a deadline: it gets this long of its own.
constexpr auto unloadBound = std::chrono::milliseconds(300);

class KWinFocus final : public FocusSource {
public:
    KWinFocus(BoundedBus bus, std::string kwin) : bus_(std::move(bus)), kwin_(std::move(kwin)) {}

    ~KWinFocus() override
    {
        // plugin_ stays empty until loadScript has succeeded, so a source that failed earlier has
        // nothing to unload.
        if (plugin_.empty()) return;
        (void)bus::callOnSessionBus(bus_, kwinName, "/Scripting", scriptingInterface, "unloadScript",
                                    [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", plugin_.c_str()) >= 0; },
                                    sys::Deadline::after(unloadBound));
    }

    bool start(const std::string& script, int plasmaVersion, const std::string& ours, const sys::Deadline& deadline,
               std::string& why)
    {
        sd_bus_slot* slot = nullptr;
        // Registered before the script is loaded, so that its first call finds a receiver. The bus
        // keeps this pointer as the callback's argument, so the source must stay at one address,
        // as it does behind its unique_ptr.
        if (sd_bus_add_object(bus_.get(), &slot, reportPath, onReport, this) < 0) {
            why = "kwin: cannot take the script's reports";
            return false;
        }
        object_.reset(slot);
        // The script learns from this object where to send its reports: our own unique bus name
        // and the path registered above.
        const nlohmann::json target = {{"reply", {{"service", ours}, {"path", reportPath}}}};
        const KWinScriptFile file("const corvalaneTarget = " + target.dump(-1, ' ', true) + ";\n" + script);
        if (file.path().empty()) {
            why = "kwin: cannot write the script file";
            return false;
        }
        const std::string plugin = kwinPluginName("corvalane-follow-");
        const auto loaded = bus::callOnSessionBus(
            bus_, kwinName, "/Scripting", scriptingInterface, "loadScript",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", file.path().c_str(), plugin.c_str()) >= 0; },
            deadline);
        std::int32_t id = -1;
        if (!loaded || sd_bus_message_read(loaded.message.get(), "i", &id) < 0 || id < 0) {
            why = loaded ? "kwin: KWin did not load the focus script" : "kwin: loadScript: " + loaded.why;
            return false;
        }
        // Set before run is tried: from here on a failing step still leads to unloadScript,
        // through the destructor.
        plugin_ = plugin;
        std::vector<std::string> paths{"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)};
        // Script 3 is tried at /Scripting/Script3 and then at /3 on Plasma 6, the other way round
        // on older ones. The second path is tried only when the first names no object; another
        // error ends the loop and is the one told.
        if (plasmaVersion < 6) std::swap(paths[0], paths[1]);
        BoundedBus::Reply ran;
        for (const std::string& path : paths) {
            ran = bus::callOnSessionBus(bus_, kwinName, path, "org.kde.kwin.Script", "run", {}, deadline);
            if (ran || ran.errorName != SD_BUS_ERROR_UNKNOWN_OBJECT) break;
        }
        if (!ran) {
            why = "kwin: run: " + ran.why;
            return false;
        }
        // KWin reads the file when it runs the script: it is there until the first report.
        if (!bus_.runUntil([this] { return look_.has_value(); }, deadline)) {
            why = "kwin: the focus script did not report in time";
            return false;
        }
        return true;
    }

    std::variant<FocusLook, std::string> look(const sys::Deadline& deadline) override
    {
        // Reports that came meanwhile are taken first.
        (void)bus_.runUntil([] { return true; }, deadline);
        if (!look_) return std::string("kwin: no report from the focus script");
        return *look_;
    }

    Change awaitChange(const sys::Deadline& deadline) override
    {
        // The report awaited in start leaves changed_ set, so the first wait after opening finds
        // its condition already true. Several reports between two waits count as one change.
        if (!bus_.runUntil([this] { return changed_; }, deadline)) {
            // A wait that fails while time is left is taken as a lost connection, not as a quiet
            // spell.
            if (deadline.over()) return Change::quiet;
            return broke("kwin: the session bus connection ended");
        }
        changed_ = false;
        return Change::changed;
    }

private:
    static int onReport(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<KWinFocus*>(userdata);
        return bus::guarded("KWin's focus report", [&] {
            const char* sender = sd_bus_message_get_sender(message);
            // Returning 0 tells sd-bus that the call was not handled here, 1 that it was. The
            // sender is compared with the unique name found at opening, so a call from another
            // connection leaves the state alone.
            if (!sd_bus_message_is_method_call(message, reportInterface, "Focus") || sender == nullptr ||
                self->kwin_ != sender)
                return 0;
            const char* report = nullptr;
            if (sd_bus_message_read(message, "s", &report) < 0) return 0;
            const std::string_view text(report);
            // A report that is too long or malformed is still answered, but the last good look and
            // changed_ stay as they were.
            if (text.size() <= reportBytes) {
                if (std::optional<FocusLook> look = kwinFocusReport(text)) {
                    self->look_ = std::move(look);
                    self->changed_ = true;
                }
            }
            (void)sd_bus_reply_method_return(message, "");
            return 1;
        });
    }

    BoundedBus bus_;
    std::string kwin_;
    std::string plugin_;
    // Declared after bus_, so it is destroyed first and the object is released before its
    // connection.
    bus::Slot object_;
    std::optional<FocusLook> look_;
    bool changed_ = false;
};

} // namespace

// With active "b" and windows [["a", 10, "A"], ["b", 0, "B"]] the look lists both windows, gives b
// no pid because 0 is out of range, and has b as the focused one.
std::optional<FocusLook> kwinFocusReport(std::string_view report)
{
    const nlohmann::json parsed = nlohmann::json::parse(report, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto active = parsed.find("active");
    const auto listed = parsed.find("windows");
    if (active == parsed.end() || !active->is_string() || listed == parsed.end() || !listed->is_array())
        return std::nullopt;
    std::vector<CompositorWindow> windows;
    for (const nlohmann::json& window : *listed) {
        if (windows.size() >= compositor_limits::windows) break;
        // One malformed entry is passed over without giving up the report; a bad pid alone does
        // not even cost the entry, which is then kept without one.
        if (!window.is_array() || window.size() != 3 || !window[0].is_string() || !window[2].is_string()) continue;
        CompositorWindow entry{window[0].get<std::string>(), std::nullopt,
                               window[2].get<std::string>().substr(0, compositor_limits::titleBytes)};
        if (window[1].is_number_integer() && window[1].get<std::int64_t>() > 0 && window[1].get<std::int64_t>() <= INT32_MAX)
            entry.pid = static_cast<pid_t>(window[1].get<std::int64_t>());
        windows.push_back(std::move(entry));
    }
    FocusLook look;
    const std::string& focused = active->get_ref<const std::string&>();
    // Has to come before the list is moved into the closure below. An empty active id means no
    // focus, and an id that is not in the list, such as one beyond the window limit, leaves
    // focused unset too.
    for (const CompositorWindow& window : windows)
        if (!focused.empty() && window.id == focused) look.focused = window;
    // The closure owns the list, so asking for the windows gives this report's snapshot again,
    // without a call to KWin.
    look.windows = [windows = std::move(windows)]() -> std::variant<std::vector<CompositorWindow>, std::string> {
        return windows;
    };
    return look;
}

std::unique_ptr<FocusSource> openKWinFocus(const DesktopSession& session, const sys::Deadline& connected,
                                           const sys::StopSignal*, std::string& why)
{
    const std::filesystem::path path = installedWindowStepFiles().kwinScript.parent_path() / "follow-focus.js";
    const std::optional<std::string> script = readKWinScript(path);
    if (!script) {
        why = "kwin: cannot read the script " + path.string();
        return nullptr;
    }
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) return nullptr;
    const std::optional<std::string> ours = bus->uniqueName(connected);
    if (!ours) {
        why = "kwin: the session bus did not answer in time";
        return nullptr;
    }
    // The answer is KWin's unique name, of the form :1.42. Messages carry that name as their
    // sender, not org.kde.KWin, so onReport needs it for its comparison.
    const auto owner = bus::callOnSessionBus(
        *bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kwinName) >= 0; }, connected);
    const char* kwin = nullptr;
    if (!owner || sd_bus_message_read(owner.message.get(), "s", &kwin) < 0) {
        why = "kwin: KWin is not on the session bus (" + owner.why + ")";
        return nullptr;
    }
    auto source = std::make_unique<KWinFocus>(std::move(*bus), kwin);
    // On failure the source is destroyed on return, which unloads the script if it had been
    // loaded.
    if (!source->start(*script, session.version, *ours, connected, why)) return nullptr;
    return source;
}

} // namespace host
