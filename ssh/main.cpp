// corvalane-ssh: ssh with this computer's notification socket forwarded to
// the remote machine, so that agents there reach the host running here.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "RemotePreparation.hpp"
#include "RunWithInput.hpp"
#include "SessionPlan.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/NotificationID.hpp"
#include "protocol/SshCommandLine.hpp"
#include "system/BoundedCommand.hpp"

namespace ssh {
namespace {

constexpr std::string_view usage =
    "Usage: corvalane-ssh [--replace] [ssh options] destination [command [argument ...]]\n"
    "\n"
    "Runs ssh with this computer's Corvalane notification socket forwarded to the\n"
    "remote machine, so that corvalane-notify there reaches the corvalane-host\n"
    "running here. Before the session it makes the remote\n"
    "~/Library/Caches/Corvalane (mode 0700) and removes a stale socket an ended\n"
    "session left there; the session gets CORVALANE_NOTIFICATION_RUNTIME unless\n"
    "it sets one itself.\n"
    "\n"
    "  --replace  take the forward over when another session still holds it\n"
    "  --help     show this text\n"
    "\n"
    "Every other argument is ssh's, with its meaning.\n";

constexpr std::chrono::seconds resolveBound{10};
constexpr std::size_t resolvedOutputBytes = 64 * 1024;

bool quiet = false;

void note(const std::string& text)
{
    if (!quiet) std::fprintf(stderr, "corvalane-ssh: %s\n", text.c_str());
}

[[noreturn]] void execSsh(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp("ssh", argv.data());
    std::fprintf(stderr, "corvalane-ssh: cannot run ssh: %s\n", std::strerror(errno));
    std::_Exit(255);
}

// The user's own command line, untouched: ssh explains what it makes of it.
[[noreturn]] void plainSsh(const std::vector<std::string>& sshArguments)
{
    std::vector<std::string> arguments{"ssh"};
    arguments.insert(arguments.end(), sshArguments.begin(), sshArguments.end());
    execSsh(arguments);
}

std::string runtimeID()
{
    // The agent host's own, when this shell runs under one.
    if (const char* inherited = std::getenv("CORVALANE_NOTIFICATION_RUNTIME");
        inherited != nullptr && CorvalaneProtocol::validOpaqueID(inherited))
        return inherited;
    return protocol::freshNotificationID();
}

bool socketExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

} // namespace ssh

int main(int argc, char** argv)
{
    using namespace ssh;

    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    bool replaceLive = false;
    // Our options come first; ssh has no long options, and "--" is its own.
    while (!arguments.empty() && arguments.front().starts_with("--") && arguments.front() != "--") {
        if (arguments.front() == "--replace") {
            replaceLive = true;
        } else if (arguments.front() == "--help") {
            std::fputs(std::string(usage).c_str(), stdout);
            return 0;
        } else {
            std::fprintf(stderr, "corvalane-ssh: unknown option %s\n%s", arguments.front().c_str(),
                         std::string(usage).c_str());
            return 255;
        }
        arguments.erase(arguments.begin());
    }

    const std::optional<protocol::SshCommandLine> line = protocol::parseSshCommandLine(arguments);
    // -G, -O, -Q and -V make no session.
    if (!line || line->has('G') || line->has('O') || line->has('Q') || line->has('V')) plainSsh(arguments);
    quiet = line->has('q');
    const std::string host = protocol::sshHostName(line->destination).value_or("the remote machine");

    const std::string localSocket = CorvalaneProtocol::socketPath();
    if (!forwardableSocketPath(localSocket)) {
        note("this computer's socket path cannot be forwarded (too long, or with ':', white space or control "
             "characters): no notifications from " + host);
        plainSsh(arguments);
    }
    if (!socketExists(localSocket))
        note("no corvalane-host listens on this computer yet (" + localSocket + "): agents on " + host +
             " get \"failed\" until one does");

    const sys::CommandResult resolving =
        sys::runBounded(resolveArguments(*line), sys::Deadline::after(resolveBound), resolvedOutputBytes);
    if (!resolving.succeeded()) plainSsh(arguments);
    const ResolvedSsh resolved = readResolvedSsh(resolving.output);
    if (resolved.clearsForwardings) {
        note("ClearAllForwardings is set for " + host + ": no notifications from there");
        plainSsh(arguments);
    }

    FinishedRun preparing;
    try {
        preparing = runWithInput(preparationArguments(*line), preparationScript(replaceLive), remoteReportBytes);
    } catch (const std::system_error& failure) {
        std::fprintf(stderr, "corvalane-ssh: cannot run ssh: %s\n", failure.code().message().c_str());
        return 255;
    }
    // ssh could not connect or log in, and said why; the session would not either.
    if (preparing.exitStatus == 255) return 255;
    const std::variant<RemoteReport, std::string> report = readRemoteReport(preparing.output);
    if (const auto* problem = std::get_if<std::string>(&report)) {
        note(*problem + "; the session goes on without notifications");
        plainSsh(arguments);
    }

    const std::string runtime = runtimeID();
    const SessionPlan plan = sessionPlan({*line, resolved, std::get<RemoteReport>(report), localSocket, runtime,
                                          replaceLive, ::isatty(STDIN_FILENO) == 1});
    for (const std::string& text : plan.notes) note(text);
    execSsh(plan.arguments);
}
