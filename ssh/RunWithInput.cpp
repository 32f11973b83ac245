#include "RunWithInput.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/FileHandle.hpp"
#include "system/Spawn.hpp"
#include "system/UniqueFd.hpp"

extern char** environ;

namespace ssh {

namespace {

std::pair<sys::UniqueFd, sys::UniqueFd> pipeEnds()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    return {sys::UniqueFd(ends[0]), sys::UniqueFd(ends[1])};
}

} // namespace

FinishedRun runWithInput(const std::vector<std::string>& arguments, std::string_view input, std::size_t outputLimit)
{
    auto [inputRead, inputWrite] = pipeEnds();
    auto [outputRead, outputWrite] = pipeEnds();
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    sys::SpawnOptions options;
    options.input = inputRead.get();
    options.output = outputWrite.get();
    options.searchPath = true;
    const pid_t pid = sys::spawn(argv[0], argv.data(), environ, options);
    inputRead.reset();
    outputWrite.reset();

    // A program that stops reading early must not end us with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    try {
        sys::FileHandle(inputWrite.get()).write(
            {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
    } catch (const std::system_error&) {
        // It ended or closed its input; its exit status tells the rest.
    }
    inputWrite.reset();

    FinishedRun run;
    std::vector<std::uint8_t> buffer(outputLimit + 1);
    try {
        const std::size_t got = sys::FileHandle(outputRead.get()).readFully(buffer);
        run.output.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    } catch (const std::system_error&) {
    }
    // One byte over the limit is enough to tell it is too long.
    outputRead.reset();
    ::sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return run;
}

} // namespace ssh
