#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <syslog.h>
#include <unistd.h>
#include <systemd/sd-daemon.h>

#include "EventLog.hpp"
#include "Host.hpp"
#include "HostLimits.hpp"
#include "StartupError.hpp"
#include "check/SetupCheck.hpp"
#include "host/agent/ShellInit.hpp"
#include "host/brokers/BrokerLocation.hpp"
#include "host/brokers/BrokerRunner.hpp"
#include "host/server/ConnectionCapacity.hpp"
#include "host/server/ListeningSocket.hpp"
#include "host/server/SocketDirectory.hpp"
#include "host/settings/HostOptions.hpp"
#include "host/settings/HostSettings.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/NotificationID.hpp"
#include "protocol/Timing.hpp"
#include "system/EventLoop.hpp"

namespace host {
namespace {

// Under systemd each line on standard error is a journal entry; "<3>" makes
// it an error rather than the stream's default priority.
void reportError(const std::string& text, bool journal)
{
    std::fprintf(stderr, "%scorvalane-host: %s\n", journal ? "<3>" : "", text.c_str());
}

// Brokers get descriptors 0 and 1 by dup2; keep 0-2 from ever being one of
// the host's own pipes or sockets.
void occupyStandardDescriptors()
{
    // open returns the lowest free descriptor, so going upwards fills each gap with its own
    // number: with only 1 closed, /dev/null becomes 1.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

// A path given in the options is used or refused; a problem with it does not lead to a search for
// another broker.
std::filesystem::path chooseBroker(const HostOptions& options)
{
    if (options.brokerPath) {
        const std::filesystem::path path = std::filesystem::absolute(*options.brokerPath);
        if (const auto problem = brokerProblem(path)) throw StartupError(*problem);
        return path;
    }
    if (auto found = locateBroker()) return *found;
    throw StartupError("cannot find CorvalaneNotificationBroker beside this program or in ../libexec/corvalane/; "
                       "pass --broker PATH");
}

// The settings in force, and why the settings file was not used, if it was not.
std::pair<HostSettings, std::optional<std::string>> settingsOf(const HostOptions& options)
{
    HostSettings settings;
    std::optional<std::string> refused;
    if (options.settingsPath) {
        std::error_code missing;
        if (!std::filesystem::exists(*options.settingsPath, missing) && !missing)
            throw StartupError(*options.settingsPath + ": no such settings file");
        refused = applySettingsFile(settings, *options.settingsPath);
    } else if (const auto path = hostSettingsPath()) {
        refused = applySettingsFile(settings, *path);
    }
    for (const auto& [key, value] : options.settings) (void)settings.set(key, value);
    return {settings, refused};
}

// Which of the standard descriptors are terminals, to tell the SIGHUP of a
// terminal that hung up from a request to read the settings again.
struct Terminals {
    bool standard[3] = {false, false, false};

    static Terminals ofThisProcess()
    {
        Terminals terminals;
        for (int descriptor = 0; descriptor < 3; ++descriptor) terminals.standard[descriptor] = ::isatty(descriptor);
        return terminals;
    }
    // A terminal that hung up answers every request with EIO.
    bool hungUp() const
    {
        for (int descriptor = 0; descriptor < 3; ++descriptor)
            if (standard[descriptor] && !::isatty(descriptor) && errno == EIO) return true;
        return false;
    }
};

// SIGHUP (systemctl --user reload): host.conf and the options again, as at
// the start. A file that is wrong changes nothing.
void reload(const HostOptions& options, HostSettings& settings, Host& host, EventLog& log)
{
    (void)sd_notify(0, "RELOADING=1");
    const auto refuse = [&](const std::string& why) {
        LogEvent event("reload", "refused", why + "; the settings in force stay: " + describe(settings));
        event.priority = LOG_WARNING;
        log.write(event);
    };
    try {
        const auto [fresh, refused] = settingsOf(options);
        if (refused) {
            refuse(*refused);
        } else {
            host.reconfigure(fresh.presentation, {fresh.suppressWhenSeen, fresh.withdrawOnArrival});
            settings = fresh;
            log.write(LogEvent("reload", "done", describe(settings)));
        }
    } catch (const std::exception& problem) {
        refuse(problem.what());
    }
    (void)sd_notify(0, "READY=1");
}

// The listening socket systemd passed (socket activation), if any.
sys::UniqueFd passedSocket()
{
    // The argument 1 removes systemd's variables from the environment, so that child processes do
    // not take the sockets for theirs. The result is 0 when the process was not started by socket
    // activation.
    const int passed = sd_listen_fds(1);
    if (passed < 0) throw StartupError(std::string("cannot take the sockets systemd passed: ") + std::strerror(-passed));
    if (passed == 0) return {};
    if (passed > 1) throw StartupError("systemd passed " + std::to_string(passed) + " sockets; the host takes one");
    // Zero means another kind of socket and a negative value a failed check; both are refused.
    if (sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0)
        throw StartupError("the socket passed by systemd is not a listening Unix stream socket");
    // The first passed descriptor is 3, just above the standard ones, and from here on the
    // returned UniqueFd owns it.
    return sys::UniqueFd(SD_LISTEN_FDS_START);
}

int run(const HostOptions& options, bool journal, bool errorsToJournal)
{
    const std::filesystem::path broker = chooseBroker(options);
    // A settings file that cannot be used leaves the defaults, and the log says why.
    auto [settings, refusedSettings] = settingsOf(options);
    const Terminals terminals = Terminals::ofThisProcess();

    const std::string home = CorvalaneProtocol::homeDirectory();
    if (home.empty()) throw StartupError("cannot tell the home directory: set HOME to an absolute path");
    const std::filesystem::path socketPath = CorvalaneProtocol::socketPath();
    // Before any directory is created for it.
    requireReachableSocketPath(socketPath.string());
    sys::UniqueFd inherited = passedSocket();

    // Signals the loop handles arrive through it, never asynchronously; a
    // client or broker that hangs up gives EPIPE, not SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&handled, signal);
    sigprocmask(SIG_BLOCK, &handled, nullptr);

    sys::EventLoop loop(protocol::timing::timerAccuracy, [errorsToJournal](const char* where, const char* what) {
        reportError(std::string("internal error in ") + where + ": " + what, errorsToJournal);
    });
    EventLog log(stdout,
                 options.json ? EventLog::Format::json
                 : journal    ? EventLog::Format::journal
                              : EventLog::Format::text,
                 options.verbose);
    // Agents fall back the same way; the user should know which home it is.
    if (const auto problem = homeProblem(home)) log.write(LogEvent("home", std::nullopt, *problem));

    const std::filesystem::path relativeDirectory =
        std::filesystem::path(CorvalaneProtocol::socketRelativePath).parent_path();
    sys::UniqueFd directory = openSocketDirectory(home, relativeDirectory);
    std::optional<ListeningSocket> listening;
    if (inherited) listening.emplace(std::move(directory), socketPath.string(), socketPath.filename().string(), std::move(inherited));
    else listening.emplace(std::move(directory), socketPath.string(), socketPath.filename().string());
    // Every broker of this host waits for its confirmation of a "delivered";
    // the rest of what a command needs is handed over with it.
    BrokerRunner brokers(loop, broker.string(), {protocol::hostConfirmsEntry()}, limits::maximumRunningBrokers,
                         {protocol::timing::brokerShortestRunAllowance, protocol::timing::brokerRunAllowance},
                         protocol::timing::brokerReapGrace,
                         {limits::maximumSpareBrokers, protocol::timing::spareBrokerIdle,
                          protocol::timing::spareBurstLinger, protocol::timing::spareReplacementPause});
    Host host(loop, *listening, brokers, log, connectionCapacity(), settings.presentation,
              {settings.suppressWhenSeen, settings.withdrawOnArrival});

    int stopSignal = 0;
    sys::EventSource interrupt = loop.addSignal(SIGINT, [&] {
        stopSignal = SIGINT;
        loop.exit(0);
    });
    sys::EventSource terminate = loop.addSignal(SIGTERM, [&] {
        stopSignal = SIGTERM;
        loop.exit(0);
    });
    sys::EventSource hangUp = loop.addSignal(SIGHUP, [&] {
        if (!terminals.hungUp()) return reload(options, settings, host, log);
        // Run in a terminal that went away: its job ends, as by default.
        stopSignal = SIGHUP;
        loop.exit(0);
    });

    log.write(LogEvent("broker", std::nullopt, broker.string()));
    if (refusedSettings)
        log.write(LogEvent("settings", "not_done", describe(settings) + "; not used: " + *refusedSettings));
    else
        log.write(LogEvent("settings", std::nullopt, describe(settings)));
    host.start();
    (void)sd_notify(0, "READY=1");
    const int result = loop.run();
    (void)sd_notify(0, "STOPPING=1");
    log.write(LogEvent("stopping", std::nullopt,
                       stopSignal == SIGINT    ? "SIGINT"
                       : stopSignal == SIGTERM ? "SIGTERM"
                       : stopSignal == SIGHUP  ? "SIGHUP: its terminal hung up"
                                               : "loop ended"));
    return result < 0 ? 1 : 0;
}

} // namespace

} // namespace host

int main(int argc, char** argv)
{
    using namespace host;

    // One heap for every thread: the workers allocate little, and a heap of
    // their own each would reserve address space and keep what a burst
    // freed apart from the loop's.
    (void)::mallopt(M_ARENA_MAX, 1);
    occupyStandardDescriptors();
    const bool journal = isJournalStream(STDERR_FILENO) || isJournalStream(STDOUT_FILENO);

    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = parseHostOptions(arguments);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "corvalane-host: %s\n%s", problem->c_str(), std::string(usageText()).c_str());
        return 2;
    }
    const HostOptions& options = std::get<HostOptions>(parsed);
    if (options.help) {
        std::fputs(std::string(usageText()).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("corvalane-host " CORVALANE_VERSION);
        return 0;
    }

    try {
        if (options.shellInit) {
            std::fputs(shellInitCode(*options.shellInit, protocol::freshNotificationID()).value_or("").c_str(), stdout);
            return 0;
        }
        if (options.check)
            return runSetupCheck(options.test, options.json,
                                 options.brokerPath ? chooseBroker(options) : locateBroker());
        return run(options, isJournalStream(STDOUT_FILENO), journal);
    } catch (const std::exception& problem) {
        reportError(problem.what(), journal);
        return 1;
    }
}
