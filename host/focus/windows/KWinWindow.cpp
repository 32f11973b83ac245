/*
 * Brings a terminal's window to the front on KDE by having KWin run a script once and report what
 * it did. activateKWinWindow prepares the bus, the receiving object and the script text, and
 * runScript does one load, run, wait and unload. If the process has several windows and none was
 * activated, the script is run again with a title to tell them apart. The Desktop entry at the end
 * ties this to detection, a status check and the focus source from KWinFocus.
 */
#include "KWinWindow.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Desktop.hpp"
#include "KWinFocus.hpp"
#include "KWinScripts.hpp"
#include "bus/SessionBusCall.hpp"
#include "protocol/Timing.hpp"
#include "system/FileHandle.hpp"
#include "system/UniqueFd.hpp"

namespace host {

using bus::BoundedBus;

namespace {

constexpr const char* kwinName = "org.kde.KWin";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
// Differs from the path used for following the focus, and so does the method, Report here and
// Focus there; the interface name is the same for both.
constexpr const char* reportPath = "/org/corvalane/KWinFocus";
constexpr const char* reportInterface = "org.corvalane.KWinFocus";
// Unloading is owed even after the deadline: it gets this long of its own.
constexpr auto unloadBound = std::chrono::milliseconds(1000);

// Filled by onReport while the bus is run. Its address is handed to the bus, so one object serves
// all runs and is reset between them.
struct Report {
    bool arrived = false;
    bool activated = false;
    std::int32_t windows = 0;
    std::int32_t titled = 0; // windows with the title the script was given
    std::string detail;
    std::string kwin; // the only sender taken
};

int onReport(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* report = static_cast<Report*>(userdata);
    return bus::guarded("KWin's report", [&] {
        const char* sender = sd_bus_message_get_sender(message);
        if (!sd_bus_message_is_method_call(message, reportInterface, "Report") || sender == nullptr ||
            report->kwin != sender)
            return 0;
        // sd-bus stores a D-Bus boolean through an int pointer, so a bool would be too small to
        // read into.
        int activated = 0;
        const char* detail = nullptr;
        if (sd_bus_message_read(message, "biis", &activated, &report->windows, &report->titled, &detail) < 0)
            return 0;
        report->arrived = true;
        report->activated = activated != 0;
        // Copied, because the text read belongs to the message and goes with it.
        report->detail = detail;
        (void)sd_bus_reply_method_return(message, "");
        return 1;
    });
}

// The outcome of one run: report counts only when reported is true, otherwise why says what failed
// and cutOff whether time was the reason.
struct Attempt {
    bool reported = false;
    Report report;
    std::string why;
    bool cutOff = false;
};

// One load, run and unload of the script; the report when it came.
Attempt runScript(BoundedBus& bus, Report& report, const std::string& text, int plasmaVersion,
                  const sys::Deadline& deadline)
{
    Attempt attempt;
    const KWinScriptFile file(text);
    if (file.path().empty()) {
        attempt.why = std::string("cannot write the script file: ") + std::strerror(errno);
        return attempt;
    }
    // A fresh name for each run, so a repeated run does not meet the plugin name of the one
    // before.
    const std::string plugin = kwinPluginName("corvalane-focus-");
    const auto loaded = bus::callOnSessionBus(bus, kwinName, "/Scripting", scriptingInterface, "loadScript",
                                              [&](sd_bus_message* m) {
                                             return sd_bus_message_append(m, "ss", file.path().c_str(),
                                                                          plugin.c_str()) >= 0;
                                         },
                                         deadline);
    // Stays negative unless a number is read, so an unreadable answer and a negative id from KWin
    // are refused alike.
    std::int32_t id = -1;
    if (!loaded || sd_bus_message_read(loaded.message.get(), "i", &id) < 0 || id < 0) {
        attempt.why = loaded ? "KWin did not load the script" : "loadScript: " + loaded.why;
        attempt.cutOff = loaded.cutOff;
        return attempt;
    }
    // Plasma 6 puts a loaded script at /Scripting/Script<id>, 5 at /<id>.
    std::vector<std::string> paths{"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)};
    // The likelier path goes first; the other is a fallback for a version that was detected
    // wrongly, and is tried only when the first names no object.
    if (plasmaVersion < 6) std::swap(paths[0], paths[1]);
    BoundedBus::Reply ran;
    for (const std::string& path : paths) {
        ran = bus::callOnSessionBus(bus, kwinName, path, "org.kde.kwin.Script", "run", {}, deadline);
        if (ran || ran.errorName != SD_BUS_ERROR_UNKNOWN_OBJECT) break;
    }
    if (!ran) {
        attempt.why = "run: " + ran.why;
        attempt.cutOff = ran.cutOff;
    } else if (!bus.runUntil([&] { return report.arrived; }, deadline)) {
        attempt.why = "the script did not report in time";
        attempt.cutOff = true;
    } else {
        attempt.reported = true;
        attempt.report = report;
    }
    // The later of the two times counts: with 5 seconds left the unloading may use them, with the
    // deadline already past it gets one second from now. The stop signal still applies. The script
    // file outlives this call, as it is removed on return.
    const sys::Deadline unloading{std::max(deadline.at, sys::Deadline::Clock::now() + unloadBound), deadline.stop};
    (void)bus::callOnSessionBus(bus, kwinName, "/Scripting", scriptingInterface, "unloadScript",
                                [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", plugin.c_str()) >= 0; },
                                unloading);
    return attempt;
}

} // namespace

// For pid 1234 and no title the text starts with const corvalaneTarget =
// {"pid":1234,"reply":{...},"title":""}; and the shipped script follows, reading its input from
// that constant. Bytes in a title that are not valid UTF-8 are replaced, where the default
// handling would throw.
std::string kwinScriptFor(const WindowTarget& target, const std::string& title, const std::string& replyService,
                          const std::string& scriptText)
{
    const nlohmann::json parameters = {{"pid", target.pid},
                                       {"title", title},
                                       {"reply", {{"service", replyService}, {"path", reportPath}}}};
    // ASCII only, every other character escaped: the text stays one JavaScript string literal.
    return "const corvalaneTarget = " +
           parameters.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ";\n" + scriptText;
}

FocusStep activateKWinWindow(const WindowTarget& target, int plasmaVersion, const std::filesystem::path& script,
                             const sys::Deadline& deadline)
{
    const std::string what = "kwin: ";
    const std::optional<std::string> text = readKWinScript(script);
    if (!text) return {false, what + "cannot read the script " + script.string()};
    std::string why;
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) return {false, what + why};
    const std::optional<std::string> ours = bus->uniqueName(deadline);
    // The third field marks a step that ran out of time, as opposed to one that was refused.
    if (!ours) return {false, what + "the session bus did not answer in time", true};
    const auto owner = bus::callOnSessionBus(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "GetNameOwner",
                                             [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kwinName) >= 0; },
                                             deadline);
    const char* kwin = nullptr;
    if (!owner || sd_bus_message_read(owner.message.get(), "s", &kwin) < 0)
        return {false, what + "KWin is not on the session bus (" + owner.why + ")", owner.cutOff};

    Report report;
    // Must be set before the script runs, since onReport drops a call whose sender differs from
    // it. The pointer stays valid for the later runs because owner, which holds the text, lives to
    // the end of the function.
    report.kwin = kwin;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object(bus->get(), &slot, reportPath, onReport, &report) < 0)
        return {false, what + "cannot take the script's report"};
    // Declared after report and bus, so the object is released before either of them is gone and
    // the callback cannot reach a dead report.
    const bus::Slot reportSlot(slot);

    // The first run passes an empty title, and a process with a single window needs no more than
    // this.
    Attempt attempt = runScript(*bus, report, kwinScriptFor(target, "", *ours, *text), plasmaVersion, deadline);
    // A process with several windows: run it again, naming the one that shows
    // the agent; while none has that title yet (a terminal retitles its window
    // a little after a tab step), again for a while.
    if (attempt.reported && !attempt.report.activated && attempt.report.windows > 1) {
        // The title is asked for once, before the loop. Without one the first run's report stands
        // as the result.
        const std::optional<std::string> title = target.title ? target.title() : std::nullopt;
        const auto retitled = sys::Deadline::Clock::now() + protocol::timing::retitleWait;
        while (title && !title->empty()) {
            // A leftover arrived flag would end the next wait at once with old numbers. Assigning
            // keeps the address the bus knows, and the sender has to be filled in again.
            report = Report{};
            report.kwin = kwin;
            attempt = runScript(*bus, report, kwinScriptFor(target, *title, *ours, *text), plasmaVersion, deadline);
            // Ends when the run failed, a window was activated, a window had the title even though
            // it was not activated, the retitling time is up, or the pause was cut short.
            // Otherwise the script runs again about 100 ms later. The time is checked after a run,
            // so the titled script runs at least once.
            if (!attempt.reported || attempt.report.activated || attempt.report.titled > 0 ||
                sys::Deadline::Clock::now() >= retitled ||
                !sys::pause(sys::Deadline::Clock::now() + std::chrono::milliseconds(100), deadline))
                break;
        }
    }
    if (!attempt.reported) return {false, what + attempt.why, attempt.cutOff};
    return {attempt.report.activated, what + attempt.report.detail};
}

namespace {

constexpr std::string_view variables[] = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                                          "KDE_SESSION_VERSION"};

// Applies only to a Wayland session whose desktop names KDE; for others it returns nothing.
std::optional<DesktopSession> detect(const EnvironmentLookup& environment)
{
    if (!session_environment::wayland(environment) || !session_environment::namesDesktop(environment, "KDE"))
        return std::nullopt;
    // Only the exact value "6" gives 6; an unset or different value counts as 5. A wrong guess
    // costs one more call, since runScript tries both object paths.
    return DesktopSession{nullptr, {}, environment("KDE_SESSION_VERSION") == "6" ? 6 : 5};
}

WindowStepResult bringForward(const DesktopSession& session, const WindowRequest& request,
                              const WindowStepFiles& files, const sys::Deadline& deadline)
{
    // The script is given a pid to look for, so without a terminal process there is nothing to
    // run.
    if (!request.terminal) return terminalProcessUnknown("kwin");
    return {activateKWinWindow(*request.terminal, session.version, files.kwinScript, deadline), {}};
}

WindowStepStatus status(const DesktopSession&, const WindowStepFiles& files, const sys::Deadline& deadline)
{
    WindowStepStatus status;
    // Looks at the file and the bus name only: no script is loaded to find out whether the step
    // can work.
    if (::access(files.kwinScript.c_str(), R_OK) != 0) {
        status.detail = "the KWin script " + files.kwinScript.string() + " cannot be read";
        return status;
    }
    // NameHasOwner answers a missing KWin with false, where GetNameOwner would answer with an
    // error. The boolean is again read into an int.
    const auto owner = bus::callOnSessionBus(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kwinName) >= 0; }, deadline);
    int has = 0;
    if (!owner || sd_bus_message_read(owner.message.get(), "b", &has) < 0 || has == 0) {
        status.detail = "KWin is not on the session bus";
        return status;
    }
    status.usable = true;
    status.detail = "KWin is on the session bus";
    return status;
}

} // namespace

// The extern gives the constant external linkage; a const at namespace scope would otherwise be
// visible in this source file alone.
extern const Desktop kwinDesktop{"kwin", variables, detect, bringForward, status, openKWinFocus,
                                 "a KWin script's reports on windowActivated and the active window's captionChanged"};

} // namespace host
