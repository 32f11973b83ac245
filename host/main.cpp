#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BrokerLocation.hpp"
#include "BrokerRunner.hpp"
#include "ConnectionCapacity.hpp"
#include "CorvalaneProtocol.hpp"
#include "EventLog.hpp"
#include "Host.hpp"
#include "HostLimits.hpp"
#include "HostOptions.hpp"
#include "ListeningSocket.hpp"
#include "SocketDirectory.hpp"
#include "StartupError.hpp"
#include "protocol/Timing.hpp"
#include "system/EventLoop.hpp"

namespace {

// Brokers get descriptors 0 and 1 by dup2; keep 0-2 from ever being one of
// the host's own pipes or sockets.
void occupyStandardDescriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
}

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

int run(const HostOptions& options)
{
    const std::filesystem::path broker = chooseBroker(options);

    const std::string home = CorvalaneProtocol::homeDirectory();
    if (home.empty()) throw StartupError("cannot tell the home directory: set HOME");
    const std::filesystem::path socketPath = CorvalaneProtocol::socketPath();
    // Before any directory is created for it.
    requireReachableSocketPath(socketPath.string());

    // Signals the loop handles arrive through it, never asynchronously; a
    // client or broker that hangs up gives EPIPE, not SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&handled, signal);
    sigprocmask(SIG_BLOCK, &handled, nullptr);

    sys::EventLoop loop(timing::timerAccuracy, [](const char* what) {
        std::fprintf(stderr, "corvalane-host: internal error: %s\n", what);
    });
    EventLog log(stdout, options.json ? EventLog::Format::json : EventLog::Format::text, options.verbose);

    const std::filesystem::path relativeDirectory =
        std::filesystem::path(CorvalaneProtocol::socketRelativePath).parent_path();
    ListeningSocket listening(openSocketDirectory(home, relativeDirectory), socketPath.string(),
                              socketPath.filename().string());
    BrokerRunner brokers(loop, broker.string(), hostLimits::maximumRunningBrokers, timing::brokerRunAllowance,
                         timing::brokerReapGrace);
    Host host(loop, listening, brokers, log, connectionCapacity());

    int stopSignal = 0;
    sys::EventSource interrupt = loop.addSignal(SIGINT, [&] {
        stopSignal = SIGINT;
        loop.exit(0);
    });
    sys::EventSource terminate = loop.addSignal(SIGTERM, [&] {
        stopSignal = SIGTERM;
        loop.exit(0);
    });

    log.write(LogEvent("broker", std::nullopt, broker.string()));
    host.start();
    const int result = loop.run();
    log.write(LogEvent("stopping", std::nullopt,
                       stopSignal == SIGINT    ? "SIGINT"
                       : stopSignal == SIGTERM ? "SIGTERM"
                                               : "loop ended"));
    return result < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    occupyStandardDescriptors();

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

    try {
        return run(options);
    } catch (const StartupError& problem) {
        std::fprintf(stderr, "corvalane-host: %s\n", problem.what());
        return 1;
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "corvalane-host: %s\n", problem.what());
        return 1;
    }
}
