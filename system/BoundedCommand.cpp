#include "BoundedCommand.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/Spawn.hpp"
#include "system/UniqueFd.hpp"

extern char** environ;

namespace sys {

namespace {

int statusWord(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

CommandResult runBounded(const std::vector<std::string>& arguments, const sys::Deadline& deadline,
                         std::size_t outputLimit)
{
    CommandResult result;
    if (arguments.empty()) {
        result.reason = "no program";
        return result;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.reason = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    sys::UniqueFd readEnd(ends[0]);
    sys::UniqueFd writeEnd(ends[1]);
    // Only our end: a descendant that keeps the output open cannot hold us past the exit.
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    sys::SpawnOptions options;
    options.input = sys::SpawnOptions::nullDevice;
    options.output = writeEnd.get();
    options.error = sys::SpawnOptions::nullDevice;
    // Its own group, so that a bound kills its children too.
    options.group = sys::SpawnOptions::Group::ownGroup;
    options.searchPath = true;
    pid_t pid = -1;
    try {
        pid = sys::spawn(argv[0], argv.data(), environ, options);
    } catch (const std::system_error& failure) {
        result.reason = arguments[0] + ": " + failure.code().message();
        return result;
    }
    writeEnd.reset();
    // A pidfd tells the exit without reaping, so the pid stays ours until waitpid.
    sys::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    bool outputOpen = true;
    bool exited = false;
    sys::Readiness waited = sys::Readiness::ready;
    int waitError = 0;
    char buffer[1024];
    while (!exited) {
        // Without a pidfd (old kernels), the end of the output stands for the exit.
        pollfd watched[2] = {{outputOpen ? readEnd.get() : -1, POLLIN, 0}, {process.get(), POLLIN, 0}};
        if (watched[0].fd < 0 && watched[1].fd < 0) break;
        waited = sys::waitForAny(watched, deadline);
        waitError = errno;
        if (waited != sys::Readiness::ready) break;
        if (watched[0].revents != 0) {
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            if (got > 0) {
                const std::size_t room = outputLimit - std::min(outputLimit, result.output.size());
                result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                outputOpen = false;
                if (!process) exited = true;
            }
        }
        if (watched[1].revents != 0) exited = true;
    }
    if (!exited) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        if (waited == sys::Readiness::stopped) {
            result.ending = CommandResult::Ending::stopped;
            result.reason = arguments[0] + " was stopped: the host is ending";
        } else if (waited == sys::Readiness::failed) {
            result.ending = CommandResult::Ending::failed;
            result.reason = "cannot wait for " + arguments[0] + ": " + std::strerror(waitError);
        } else {
            result.ending = CommandResult::Ending::timedOut;
            result.reason = arguments[0] + " did not finish in time";
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exited) {
        // Whatever is still buffered in the pipe.
        while (outputOpen) {
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            const std::size_t room = outputLimit - std::min(outputLimit, result.output.size());
            result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        }
        result.ending = CommandResult::Ending::exited;
        result.exitStatus = statusWord(status);
        if (result.exitStatus != 0) result.reason = arguments[0] + " exited with status " + std::to_string(result.exitStatus);
    }
    return result;
}

} // namespace sys
