/*
 * Checks in turn the host's socket, the notification server, the keeper's directory, the shell's
 * identifier and the desktop, and gathers the findings in one CheckReport, whose finish() gives
 * the exit status. A failed step does not skip the later ones, so one run shows all that needs
 * fixing. Only two results steer what follows: whether a host listens and whether the server can
 * show a notification now. Both must hold before the optional test sends a request through the
 * host and follows it on the bus, by its title, until it is clicked, closed or out of time.
 */
#include "SetupCheck.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "CheckReport.hpp"
#include "DesktopCheck.hpp"
#include "bus/NotificationWatch.hpp"
#include "bus/ServerProbe.hpp"
#include "host/agent/AgentProcess.hpp"
#include "host/agent/ShellInit.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/server/SocketDirectory.hpp"
#include "keeper/KeeperPlace.hpp"
#include "protocol/AgentMessages.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/NotificationID.hpp"
#include "protocol/Timing.hpp"
#include "system/Socket.hpp"
#include "system/UniqueFd.hpp"

namespace host {

namespace {

constexpr std::chrono::seconds clickWait{120};
constexpr std::chrono::seconds handlingWait{20};
// How long a probe of the host waits for it to close in turn: the host logs
// the probe while this process is still there to be named.
constexpr int probeCloseWaitMs = 1000;

// stale: nobody listens, but something exists at the path; none: nothing is found there; frozen:
// the deadline passed without a connection; unknown: what is left, explained in the `why` of
// hostListens.
enum class Listening { yes, stale, none, frozen, unknown };

Listening hostListens(const std::string& path, std::string& why)
{
    // A host that stopped accepting (stopped, or starved) with its backlog
    // full would hold a blocking connect for ever.
    const sys::Deadline deadline = sys::Deadline::after(protocol::timing::setupCheckBound);
    bool nobodyListens = false;
    const sys::UniqueFd probe = sys::connectLocal(path, deadline, why, nobodyListens);
    // The connection alone decides for yes: if it is not closed within 1000 ms, the poll gives up
    // and the answer stays the same.
    if (probe) {
        // No request: the host logs a probe and closes, which is waited for.
        ::shutdown(probe.get(), SHUT_WR);
        pollfd closing{probe.get(), POLLIN, 0};
        char byte = 0;
        if (::poll(&closing, 1, probeCloseWaitMs) > 0) {
            // Only the close is waited for; whatever the read returns ends the wait.
            [[maybe_unused]] const ssize_t ignored = ::read(probe.get(), &byte, 1);
        }
        return Listening::yes;
    }
    struct stat status {};
    // Tested before the deadline, because a definite "nobody listens" holds even when the bound
    // has just passed. lstat looks at the path itself, so a dangling link there counts as stale,
    // not as none.
    if (nobodyListens) return ::lstat(path.c_str(), &status) == 0 ? Listening::stale : Listening::none;
    if (deadline.over()) return Listening::frozen;
    return Listening::unknown;
}

// Returns whether a host listens.
bool checkHost(CheckReport& report, const std::optional<std::filesystem::path>& broker)
{
    report.section("Host");
    const std::string home = CorvalaneProtocol::homeDirectory();
    if (home.empty()) {
        report.problem("the home directory is unknown", "set HOME to an absolute path");
        return false;
    }
    // A doubtful home or a missing broker is reported without ending the check, because the return
    // value speaks only of the listener.
    if (const auto problem = homeProblem(home)) report.note(*problem, "set HOME to an absolute path");
    if (broker) report.ok("broker: " + broker->string());
    else
        report.problem("the broker (CorvalaneNotificationBroker) is neither beside corvalane-host nor in "
                       "../libexec/corvalane/",
                       "reinstall, or pass --broker PATH to the host");

    const std::string path = CorvalaneProtocol::socketPath();
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    // The address must also hold the terminating zero: with the 108 bytes Linux gives sun_path, a
    // path of 107 bytes passes and one of 108 is refused.
    if (path.size() + 1 > sizeof(sockaddr_un::sun_path)) {
        report.problem(path + " is too long for a socket address", "use a shorter home directory");
        return false;
    }
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        report.problem("no host listens on " + path + ": agents get \"unavailable\" (" + directory.string() +
                           " does not exist: no host has run here)",
                       "start the host: systemctl --user enable --now corvalane-host.socket corvalane-host.service (or run corvalane-host)");
        return false;
    }
    // A permission bit for group or others is enough to refuse: 0700 & 077 is 0, but 0750 & 077
    // leaves 050. As lstat filled the status, a link to a private directory is refused too.
    if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0) {
        report.problem(directory.string() + " is not a private directory of this user (a real directory, mode 0700)",
                       "chmod 0700 " + directory.string() + " (or remove it and let the host create it)");
        return false;
    }
    report.ok("socket directory " + directory.string() + " is private to this user");

    std::string why;
    switch (hostListens(path, why)) {
    case Listening::yes: report.ok("a host listens on " + path); return true;
    case Listening::stale:
        report.problem("nothing listens on " + path + " (left by a host that ended): agents get \"unavailable\"",
                       "start the host: systemctl --user start corvalane-host (or run corvalane-host)");
        return false;
    case Listening::none:
        report.problem("no host listens on " + path + ": agents get \"unavailable\"",
                       "start the host: systemctl --user enable --now corvalane-host.socket corvalane-host.service (or run corvalane-host)");
        return false;
    case Listening::frozen:
        report.problem("the host on " + path + " does not accept connections (it is stopped or starved, with " +
                           "agents waiting in its backlog): agents get \"unavailable\" after their 3 s",
                       "continue it (kill -CONT) or restart it: systemctl --user restart corvalane-host");
        return false;
    case Listening::unknown: break;
    }
    report.problem("cannot reach " + path + ": " + why, "check the permissions of " + directory.string());
    return false;
}

// Returns whether the server answers.
bool checkServer(CheckReport& report)
{
    report.section("Session bus and notification server");
    const bus::ServerProbe probe =
        bus::probeNotificationServer(protocol::timing::serverReplyTimeout, protocol::timing::serverStartTimeout);
    if (!probe.busReached()) {
        report.problem(probe.busProblem,
                       probe.busSilent ? "see that the session's bus daemon (dbus-daemon or dbus-broker) runs and is "
                                         "not stopped, and that DBUS_SESSION_BUS_ADDRESS names it"
                                       : "run in the desktop session, whose DBUS_SESSION_BUS_ADDRESS (or "
                                         "XDG_RUNTIME_DIR/bus) names its session bus");
        return false;
    }
    report.ok("session bus " + probe.busAddress);
    // Must come before identity is dereferenced below: a probe without a problem is taken to have
    // one.
    if (const auto problem = bus::serverProblem(probe)) {
        report.problem(*problem, "install and start a notification server (your desktop's, or e.g. dunst, mako, "
                                 "xfce4-notifyd); every desktop session has one");
        return false;
    }
    const auto& identity = *probe.identity;
    report.ok("notification server " + identity.name + " " + identity.version + " (" + identity.vendor +
              "), specification " + identity.specificationVersion);
    if (probe.capabilities) {
        std::string list;
        for (const std::string& capability : *probe.capabilities) list += (list.empty() ? "" : ", ") + capability;
        const bool actions = std::find(probe.capabilities->begin(), probe.capabilities->end(), "actions") !=
                             probe.capabilities->end();
        if (actions) report.ok("capabilities: " + list);
        else
            report.note("capabilities: " + list + "; without \"actions\" a click may not come back",
                        "use a server that supports actions");
    }
    if (probe.paused && *probe.paused)
        report.problem("the server is paused: it holds notifications back", "dunstctl set-paused false");
    // A paused server answers, yet gives false, so that no test notification is sent only to be
    // held back. An unknown pause state counts as not paused.
    return !(probe.paused && *probe.paused);
}

void checkKeeper(CheckReport& report)
{
    report.section("Notification keeper");
    // Looks for the bus address itself instead of using checkServer's result, so the directory is
    // also checked when the bus is there but its notification server is not.
    if (!bus::sessionBusAddress()) {
        report.note("no keeper without a session bus (above)");
        return;
    }
    if (const auto place = keeper::sessionKeeperPlace())
        report.ok("keeper directory " + std::filesystem::path(place->socket).parent_path().string() +
                  " is private to this user");
    else
        report.problem("no private directory for the keeper ($XDG_RUNTIME_DIR/corvalane or /tmp/corvalane-UID)",
                       "make sure XDG_RUNTIME_DIR is this user's and /tmp/corvalane-" + std::to_string(::geteuid()) +
                           " is not someone else's");
}

// The start-up line for the user's shell ($SHELL), else for each shell.
std::string startupLineFix()
{
    const char* shell = std::getenv("SHELL");
    const std::string_view path = shell == nullptr ? "" : shell;
    // Takes the last part of the path: "/usr/bin/fish" gives "fish". Without a slash, rfind
    // returns npos and npos + 1 wraps to 0, so "bash" stays whole; an unset SHELL gives an empty
    // name.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (const auto line = shellInitLine(name))
        return "give every shell its own: add to " + line->file + ": " + line->line;
    std::string lines;
    // Each name listed here must be one that shellInitLine knows, as its result is dereferenced
    // without a test.
    for (const char* each : {"bash", "zsh", "fish"}) {
        const auto line = shellInitLine(each);
        lines += (lines.empty() ? "" : "; ") + line->file + ": " + line->line;
    }
    return "give every shell its own, in its start-up file: " + lines;
}

void checkRuntime(CheckReport& report)
{
    report.section("Agent runtime (this shell's environment)");
    const char* runtime = std::getenv(CorvalaneProtocol::runtimeEnvironment.data());
    // An empty value counts as unset. This case and an invalid identifier both end the section,
    // since asking where the identifier came from only helps for a valid one.
    if (runtime == nullptr || runtime[0] == '\0') {
        report.note("CORVALANE_NOTIFICATION_RUNTIME is not set here: corvalane-notify, run from this shell or by "
                    "the agents started from it, prints \"unavailable\" and sends nothing",
                    startupLineFix());
        return;
    }
    if (!CorvalaneProtocol::validOpaqueID(runtime)) {
        report.problem("CORVALANE_NOTIFICATION_RUNTIME is not a valid identifier (unpadded base64url of 16 to 96 "
                       "bytes): corvalane-notify prints \"unavailable\" and sends nothing",
                       "unset it, and " + startupLineFix());
        return;
    }
    // The values are compared, as the mere presence of shellRuntimeVariable proves little: if
    // something replaced the identifier after the start-up line ran, the two differ and the second
    // message applies.
    const char* made = std::getenv(shellRuntimeVariable.data());
    if (made != nullptr && std::string_view(made) == runtime)
        report.ok("CORVALANE_NOTIFICATION_RUNTIME is this shell's own, from its start-up line");
    else
        report.ok("CORVALANE_NOTIFICATION_RUNTIME is a valid identifier, set here by something other than the "
                  "start-up line: every agent started with it is one agent");
}

void checkDesktop(CheckReport& report)
{
    report.section("Desktop (what a click can do)");
    const auto say = [&](const DesktopFinding& found) {
        if (found.works) report.ok(found.text);
        else report.note(found.text, found.fix);
    };
    say(windowStepOfThisSession());
    for (const DesktopFinding& found : terminalFindings()) say(found);
    report.section("Where the user looks (no banner for the pane in sight, withdrawn on arrival)");
    for (const DesktopFinding& found : sightFindings()) say(found);
}

// Whether the host, reading this process as it reads an agent's, finds a
// terminal to bring forward after the click.
bool runsInATerminal()
{
    const std::optional<AgentProcess> self = readAgentProcess("/proc", ::getpid(), ::geteuid());
    return self && describeTerminal(terminalContext(*self)).has_value();
}

// Sends one notification and follows it. True means that nothing spoke against the click path: the
// click came back, even if the keeper's closing was not seen in time, or the host delivered and
// there was no watch to see more. False means that the host did not deliver, the notification
// closed without a click, or no click came.
bool clickTest(CheckReport& report)
{
    report.section("Test");
    const bool inTerminal = runsInATerminal();
    if (!inTerminal)
        report.note("this check runs in no terminal the host knows (none among its processes, no tmux pane or X11 "
                    "window): it tests that the notification is shown and that its click comes back to the host, "
                    "not that a terminal is brought forward",
                    "run corvalane-host --check --test in the terminal the agents run in");
    std::string problem;
    // Opened before the request is sent, since a watch begun afterwards could miss the first
    // events of a fast server. Without a watch the test goes on, but can report only the host's
    // answer.
    const auto watch = bus::NotificationWatch::open(problem, sys::Deadline::after(protocol::timing::setupCheckBound));
    if (!watch) report.note("cannot follow the notification on the bus: " + problem);
    // A fresh identifier serves as the runtime, so the test does not depend on the one in this
    // shell's environment. Its first 6 characters also set the title apart: the watch finds the
    // notification by title, and one from an earlier check may still be on screen.
    const std::string runtime = protocol::freshNotificationID();
    const std::string title = "Corvalane check " + runtime.substr(0, 6);
    const protocol::Outcome outcome = CorvalaneProtocol::sendLocalRequest(protocol::encode(protocol::NotifyRequest{
        runtime, title, "Click this notification to finish the check."}));
    if (outcome != protocol::Outcome::delivered) {
        report.problem(std::string("the host answered \"") + std::string(protocol::toWord(outcome)) +
                           "\" to a test notification",
                       "see the host's log (journalctl --user -u corvalane-host) for the reason");
        return false;
    }
    report.ok("the host answered \"delivered\"");
    if (!watch) return true;
    report.progress("waiting up to " + std::to_string(clickWait.count()) + " s for a click on \"" + title + "\"...");
    // One fixed end for the whole wait: a "shown" event does not start another 120 s.
    const auto until = std::chrono::steady_clock::now() + clickWait;
    bool shown = false;
    while (const auto event = watch->next(title, until)) {
        using Kind = bus::NotificationWatch::Event::Kind;
        if (event->kind == Kind::shown) {
            shown = true;
            report.ok("the server shows it as notification " + std::to_string(event->id));
        } else if (event->kind == Kind::clicked) {
            report.ok("clicked (action \"" + event->key + "\"): the server told the keeper");
            // Handling gets its own 20 s from the click, not the rest of the first wait: after a
            // click at 118 s, the keeper has until 138 s.
            const auto handled = std::chrono::steady_clock::now() + handlingWait;
            // Only "withdrawn" counts as the keeper's doing. A "closed" event is passed over,
            // because a server may close a clicked notification by itself.
            while (const auto after = watch->next(title, handled)) {
                if (after->kind == Kind::withdrawn) {
                    report.ok(inTerminal ? "the keeper handed the click to the host and the terminal, and closed the "
                                           "notification"
                                         : "the keeper handed the click to the host, and closed the notification "
                                           "(no terminal to bring forward: not tested)");
                    return true;
                }
            }
            // Still a true result: the click itself came back, and only its handling went unseen.
            report.note("the keeper did not close the notification after the click within " +
                        std::to_string(handlingWait.count()) + " s; see the host's log for \"activate\"");
            return true;
        } else if (event->kind == Kind::closed || event->kind == Kind::withdrawn) {
            // The reason is the code of the NotificationClosed signal. With 1 the user reads "it
            // expired without a click" and is told to click sooner; with 2 the advice turns to
            // mouse buttons, since a click may have been taken as a dismissal. Other values get
            // the general words.
            const std::string how = event->reason == 1 ? "it expired" : event->reason == 2 ? "it was dismissed" : "it was closed";
            report.problem(how + " without a click",
                           event->reason == 2 ? "click the notification's body or its \"Open\" button; some servers "
                                                "(dunst's default) close on a left click: set mouse_left_click = "
                                                "do_action, close_current"
                                              : "click it while it is on screen, or set a longer expiry");
            return false;
        }
    }
    report.problem(shown ? "no click within " + std::to_string(clickWait.count()) + " s"
                         : "the notification server never showed it",
                   shown ? "click the notification; if the server shows none, see its settings (do not disturb)"
                         : "see the host's log for the notify line's reason");
    return false;
}

} // namespace

int runSetupCheck(bool test, bool json, const std::optional<std::filesystem::path>& broker)
{
    CheckReport report(json ? CheckReport::Format::json : CheckReport::Format::text);
    const bool hostRuns = checkHost(report, broker);
    const bool serverAnswers = checkServer(report);
    checkKeeper(report);
    checkRuntime(report);
    checkDesktop(report);
    if (test) {
        // The result is dropped because the findings are already in the report. A test that could
        // not be sent is a problem of its own, so that asking for it never ends without a word.
        if (hostRuns && serverAnswers) (void)clickTest(report);
        else report.problem("the test notification was not sent", "fix the problems above first");
    }
    return report.finish();
}

} // namespace host
