/*
 * Brings a terminal's window forward through the extension inside GNOME Shell, and works out the
 * reason when the extension is missing. A step opens a bus connection, calls Activate, asks again
 * with a title if the process has several windows, and then ends the click's startup sequence if a
 * token came. Errors that mean the extension's object or method does not exist lead to diagnose,
 * which turns the shell's version and its record of the extension into a detail and sometimes
 * advice. The status check first asks the extension to describe itself and falls back on the same
 * diagnosis.
 */
#include "GnomeShellWindow.hpp"

#include <charconv>

#include "Desktop.hpp"
#include "GnomeShellFocus.hpp"
#include "bus/SessionBusCall.hpp"

namespace host {

#if !defined(CORVALANE_GNOME_EXTENSION_UUID) || !defined(CORVALANE_GNOME_LEGACY_EXTENSION_UUID)
#error "the GNOME Shell extension's UUIDs must be defined"
#endif

using bus::BoundedBus;

namespace {

constexpr const char* shellName = "org.gnome.Shell";
constexpr const char* focusPath = "/org/corvalane/WindowFocus";
constexpr const char* focusInterface = "org.corvalane.WindowFocus";

// The extension's answer to Activate. A windows count above 1 without an activation is what makes
// the step ask again with a title.
struct Activation {
    bool activated = false;
    std::uint32_t windows = 0;
    std::string detail;
};

// Reads the leading digits and stops at the first other character: "48.alpha" gives 48. Empty
// text, text with no leading number or a number too large for int gives nothing.
std::optional<int> majorOf(std::string_view version)
{
    int major = 0;
    if (std::from_chars(version.data(), version.data() + version.size(), major).ec != std::errc()) return std::nullopt;
    return major;
}

// The shell's major version ("43.9" gives 43), or nothing.
std::optional<int> shellMajorVersion(BoundedBus& bus, const sys::Deadline& deadline)
{
    const auto reply = bus::callOnSessionBus(bus, shellName, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                                             [](sd_bus_message* m) {
                                            return sd_bus_message_append(m, "ss", shellName, "ShellVersion") >= 0;
                                        },
                                        deadline);
    const char* version = nullptr;
    // Properties.Get wraps its value in a variant, so the string is read through one.
    if (!reply || sd_bus_message_read(reply.message.get(), "v", "s", &version) < 0) return std::nullopt;
    return majorOf(version);
}

// What the shell reports of an extension (GetExtensionInfo): its "state",
// and the newest major version its "shell-version" lists.
struct ExtensionInfo {
    // Kept as the double the shell sends; small whole numbers are exact in it, so diagnose can
    // compare with ==.
    double state = 0;
    std::optional<int> newestListed;
};

// Reads the variant holding the metadata's "shell-version" list (strings
// on 43, variants of strings from 48 on; anything else is skipped) into the
// newest major version it names. False when the message cannot be read.
bool readNewestListed(sd_bus_message* m, std::optional<int>& newest)
{
    char type = 0;
    const char* contents = nullptr;
    // Peeking tells what the variant holds without moving the read position, so the code below can
    // still enter it or skip it whole.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || contents == nullptr) return false;
    const std::string_view listed(contents);
    if (listed != "as" && listed != "av") return sd_bus_message_skip(m, "v") >= 0;
    const bool variants = listed == "av";
    if (sd_bus_message_enter_container(m, 'v', contents) <= 0 ||
        sd_bus_message_enter_container(m, 'a', variants ? "v" : "s") < 0)
        return false;
    const char* version = nullptr;
    // Compares the versions as numbers, whatever their order: "9", "48", "46" gives 48. Entries
    // with no leading number are passed over.
    while ((variants ? sd_bus_message_read(m, "v", "s", &version) : sd_bus_message_read(m, "s", &version)) > 0)
        if (const std::optional<int> major = majorOf(version); major && (!newest || *major > *newest)) newest = major;
    // Leaves the array, then the variant, so that the caller can leave the dictionary entry in
    // turn.
    return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Nothing when the shell does not know the extension.
std::optional<ExtensionInfo> extensionInfo(BoundedBus& bus, const std::string& uuid, const sys::Deadline& deadline)
{
    const auto reply = bus::callOnSessionBus(bus, shellName, "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                             "GetExtensionInfo",
                                             [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", uuid.c_str()) >= 0; },
                                             deadline);
    if (!reply) return std::nullopt;
    sd_bus_message* m = reply.message.get();
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return std::nullopt;
    std::optional<ExtensionInfo> info;
    // Gathered apart from info because the keys are not bound to an order: "shell-version" may
    // come before "state".
    std::optional<int> newest;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
        const std::string_view name(key);
        if (name == "state") {
            double state = 0;
            if (sd_bus_message_read(m, "v", "d", &state) < 0) return std::nullopt;
            info = ExtensionInfo{state, {}};
        } else if (name == "shell-version") {
            if (!readNewestListed(m, newest)) return std::nullopt;
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return std::nullopt;
        }
        // An entry has to be read to its end before it can be left and the next one entered, which
        // is why the branches above consume or skip the value.
        if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
    }
    // Without a "state" key info stays empty, and diagnose takes the extension as unknown to the
    // shell.
    if (info) info->newestListed = newest;
    return info;
}

// Says why the extension does not work, so every result has running false. The shell's version
// comes first because the UUID to ask about depends on it; the extension's state then selects the
// message.
GnomeShellExtensionState diagnose(BoundedBus& bus, const sys::Deadline& deadline)
{
    const std::optional<int> major = shellMajorVersion(bus, deadline);
    if (!major) return {false, "GNOME Shell does not answer on the session bus", std::nullopt};
    const std::string uuid = gnomeShellExtensionUuid(*major);
    const std::string enable = "gnome-extensions enable " + uuid;
    const std::optional<ExtensionInfo> info = extensionInfo(bus, uuid, deadline);
    // The shell's states: 1 enabled, 2 disabled, 3 error, 4 out of date, 6 initialized.
    if (!info)
        return {false, "the window-focus extension " + uuid + " is not known to this GNOME Shell",
                "GNOME Shell finds new extensions only when it starts: with the corvalane package installed, log out "
                "and back in once, then run `" + enable + "`"};
    const double state = info->state;
    if (state == 1) return {false, "the window-focus extension is enabled but does not answer", std::nullopt};
    // A shell newer than every version the extension lists refuses it,
    // although the same code would most likely run there.
    if (state == 4 && info->newestListed && *major > *info->newestListed)
        return {false, "the window-focus extension " + uuid + " is made for GNOME Shell up to " +
                           std::to_string(*info->newestListed) + ", and GNOME Shell " + std::to_string(*major) +
                           " refuses it as out of date",
                "install a corvalane package made for GNOME Shell " + std::to_string(*major) +
                    " and log out and back in; to use this one meanwhile, run `gsettings set org.gnome.shell "
                    "disable-extension-version-validation true` and log out and back in"};
    // State 4 gets here when the shell is not newer than the newest listed version, or when no
    // version was read. With 46 and 48 listed, shell 47 comes here, while shell 49 was answered
    // above.
    if (state == 3 || state == 4)
        return {false, "the window-focus extension " + uuid + " failed to load in GNOME Shell " +
                           std::to_string(*major) + (state == 4 ? " (not made for this version)" : ""),
                std::nullopt};
    return {false, "the window-focus extension " + uuid + " is not enabled",
            "run `" + enable + "` once (if the corvalane package was installed during this session, log out and back "
            "in first: GNOME Shell finds new extensions only when it starts)"};
}

// Makes one Activate call. What the extension answers comes back as an Activation, even when it
// activated nothing; a Reply means that the call failed or its answer could not be read.
std::variant<Activation, BoundedBus::Reply> activate(BoundedBus& bus, pid_t pid, const std::string& title,
                                                     const sys::Deadline& deadline)
{
    BoundedBus::Reply reply = bus::callOnSessionBus(bus, shellName, focusPath, focusInterface, "Activate",
                                                    [&](sd_bus_message* m) {
                                                   return sd_bus_message_append(m, "uss", static_cast<std::uint32_t>(pid),
                                                                                title.c_str(), "") >= 0;
                                               },
                                               deadline);
    if (!reply) return reply;
    // sd-bus writes a boolean as an int, so a bool variable here would be written past its end.
    int activated = 0;
    Activation result;
    const char* detail = nullptr;
    if (sd_bus_message_read(reply.message.get(), "bus", &activated, &result.windows, &detail) < 0) {
        // Drops the message that could not be read and gives a reason instead, so the caller
        // handles this like a failed call.
        reply.message.reset();
        reply.why = "the extension's answer could not be read";
        return reply;
    }
    result.activated = activated != 0;
    // Copied into a string here because detail points into the message, which goes away with
    // reply.
    result.detail = detail;
    return result;
}

// What became of the click's startup sequence, for the step's detail.
std::string completeStartup(BoundedBus& bus, const std::string& token, const sys::Deadline& deadline)
{
    const auto reply = callOnSessionBus(bus, shellName, focusPath, focusInterface, "CompleteStartup",
                                        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", token.c_str()) >= 0; },
                                        deadline);
    int completed = 0;
    // The texts begin with "; " because they are appended to the activation's detail. A false
    // answer is no failure: there was nothing left to end.
    if (reply && sd_bus_message_read(reply.message.get(), "b", &completed) >= 0)
        return completed ? "; the click's startup sequence ended" : "; the click's startup sequence had already ended";
    // An extension without this method can still have answered Activate, so this case gets its own
    // text with what to do about it.
    if (reply.errorName == SD_BUS_ERROR_UNKNOWN_METHOD)
        return "; the running window-focus extension is older than the host and cannot end the click's startup "
               "sequence (log out and back in once)";
    return "; the click's startup sequence was not ended: " + (reply ? std::string("its answer could not be read")
                                                                     : reply.why);
}

// Errors that mean the other end has no such object, interface or method. Other failures, such as
// a timeout, are reported as they are, without a diagnosis.
bool extensionMissing(const std::string& errorName)
{
    return errorName == SD_BUS_ERROR_UNKNOWN_OBJECT || errorName == SD_BUS_ERROR_UNKNOWN_METHOD ||
           errorName == SD_BUS_ERROR_UNKNOWN_INTERFACE;
}

} // namespace

std::string gnomeShellExtensionUuid(int shellMajorVersion)
{
    return shellMajorVersion >= 45 ? CORVALANE_GNOME_EXTENSION_UUID : CORVALANE_GNOME_LEGACY_EXTENSION_UUID;
}

GnomeShellWindowStep activateGnomeShellWindow(const WindowTarget& target, const std::string& activationToken,
                                              const sys::Deadline& deadline)
{
    const std::string what = "gnome-shell: ";
    std::string why;
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) return {{false, what + why}, std::nullopt};
    // The first call gives no title, so the title is looked up only when the process alone did not
    // settle the window.
    auto answer = activate(*bus, target.pid, "", deadline);
    // A process with several windows: ask again, naming the one that shows the agent.
    if (const Activation* first = std::get_if<Activation>(&answer); first && !first->activated && first->windows > 1)
        if (const std::optional<std::string> title = target.title ? target.title() : std::nullopt; title && !title->empty())
            answer = activate(*bus, target.pid, *title, deadline);
    // Looks into answer afresh, since the second call may have replaced an Activation with a
    // failure.
    if (const Activation* done = std::get_if<Activation>(&answer)) {
        std::string detail = what + done->detail;
        // The token is handed over even when no window was activated, because the click's startup
        // sequence is open either way.
        if (!activationToken.empty()) detail += completeStartup(*bus, activationToken, deadline);
        return {{done->activated, std::move(detail)}, std::nullopt};
    }
    const BoundedBus::Reply& failed = std::get<BoundedBus::Reply>(answer);
    // Only a missing extension leads to the further calls of diagnose, which run under the same
    // deadline as the ones before.
    if (!extensionMissing(failed.errorName)) return {{false, what + failed.why, failed.cutOff}, std::nullopt};
    GnomeShellExtensionState state = diagnose(*bus, deadline);
    return {{false, what + state.detail}, std::move(state.advice)};
}

GnomeShellExtensionState gnomeShellExtensionState(const sys::Deadline& deadline)
{
    std::string why;
    std::optional<BoundedBus> bus = BoundedBus::open(why);
    if (!bus) return {false, why, std::nullopt};
    // The extension's object describes its interface when it runs.
    const auto described = bus::callOnSessionBus(*bus, shellName, focusPath, "org.freedesktop.DBus.Introspectable",
                                                 "Introspect", {}, deadline);
    const char* xml = nullptr;
    // A failed call ends here with the bus's reason; an answer that does not mention the interface
    // goes on to diagnose.
    if (!described) return {false, described.why, std::nullopt};
    if (sd_bus_message_read(described.message.get(), "s", &xml) >= 0 &&
        std::string_view(xml).find(focusInterface) != std::string_view::npos)
        return {true, "the window-focus extension answers", std::nullopt};
    return diagnose(*bus, deadline);
}

namespace {

constexpr std::string_view variables[] = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"};

std::optional<DesktopSession> detect(const EnvironmentLookup& environment)
{
    // Both are needed: a GNOME session on X11 is not taken here and is left to later rows of the
    // table.
    if (!session_environment::wayland(environment) || !session_environment::namesDesktop(environment, "GNOME"))
        return std::nullopt;
    // All calls go over the session bus, so there is no address to fill in.
    return DesktopSession{};
}

WindowStepResult bringForward(const DesktopSession&, const WindowRequest& request, const WindowStepFiles&,
                              const sys::Deadline& deadline)
{
    // The extension finds the window by process id, so without a known terminal process there is
    // nothing to ask for.
    if (!request.terminal) return terminalProcessUnknown("gnome-shell");
    GnomeShellWindowStep done = activateGnomeShellWindow(*request.terminal, request.activationToken, deadline);
    return {std::move(done.step), std::move(done.advice)};
}

WindowStepStatus status(const DesktopSession&, const WindowStepFiles&, const sys::Deadline& deadline)
{
    GnomeShellExtensionState state = gnomeShellExtensionState(deadline);
    WindowStepStatus status;
    status.usable = state.running;
    status.detail = state.detail;
    if (!state.running) status.advice = state.advice.value_or("");
    return status;
}

} // namespace

// A const at namespace scope is private to its source file by default; extern lets the table in
// Desktops.cpp refer to this one.
extern const Desktop gnomeShellDesktop{
    "gnome-shell", variables, detect, bringForward, status, openGnomeShellFocus,
    "the window-focus extension's FocusChanged signal (notify::focus-window, the focused window's title)"};

} // namespace host
