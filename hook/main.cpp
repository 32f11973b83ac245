// corvalane-hook: turns an agent's hook event into one corvalane-notify.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "HookEvent.hpp"
#include "protocol/Timing.hpp"
#include "system/Deadline.hpp"

namespace {

constexpr const char* usage =
    "Usage: corvalane-hook [--title TITLE] [--summary SUMMARY] [EVENT]\n"
    "\n"
    "Runs corvalane-notify with a title and summary taken from an agent's hook\n"
    "event: the last argument, or standard input when there is none. The event\n"
    "is JSON (its title, message or body, and its kind, nested or not) or plain\n"
    "text. Prints corvalane-notify's word and exits with its status.\n"
    "\n"
    "  --title TITLE      this title, whatever the event says\n"
    "  --summary SUMMARY  this summary, whatever the event says\n"
    "  --help             show this text\n";

// What corvalane-notify would print for a wrong command line, and why.
int failed(const std::string& why)
{
    std::fprintf(stderr, "corvalane-hook: %s\n", why.c_str());
    std::fputs("failed\n", stdout);
    return 1;
}

// Standard input until it ends, `hook::maximumEventBytes` or the wait is over;
// nothing from a terminal, which sends no event.
std::string eventOnInput()
{
    if (::isatty(STDIN_FILENO)) return {};
    std::string event;
    const sys::Deadline deadline = sys::Deadline::after(protocol::timing::hookEventWait);
    char buffer[16384];
    while (event.size() < hook::maximumEventBytes) {
        if (sys::waitFor(STDIN_FILENO, POLLIN, deadline) != sys::Readiness::ready) break;
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        event.append(buffer, static_cast<std::size_t>(got));
    }
    return event;
}

// corvalane-notify beside this program (an installation, the build tree),
// else the first on PATH.
std::string notifyProgram()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "corvalane-notify";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    return "corvalane-notify";
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string_view> title;
    std::optional<std::string_view> summary;
    std::optional<std::string_view> event;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == "--title" || argument == "--summary") {
            if (i + 1 == argc) return failed(std::string(argument) + " needs a value\n" + usage);
            (argument == "--title" ? title : summary) = argv[++i];
            continue;
        }
        if (argument.starts_with("--") && argument != "--")
            return failed("unknown option " + std::string(argument) + "\n" + usage);
        // The event is the one more argument an agent adds to its command.
        if (argument != "--" || i + 1 < argc) event = argv[argc - 1];
        break;
    }
    try {
        const std::string input = event || (title && summary) ? std::string() : eventOnInput();
        const hook::Notification notification =
            hook::notificationFrom(event ? *event : std::string_view(input), title, summary);
        const std::string program = notifyProgram();
        const char* arguments[] = {program.c_str(), "--title", notification.title.c_str(), "--summary",
                                   notification.summary.c_str(), nullptr};
        // corvalane-notify takes this process over: its word and status are the answer, and
        // the host sees the agent's process tree as if it ran corvalane-notify itself.
        ::execvp(program.c_str(), const_cast<char* const*>(arguments));
        return failed("cannot run " + program + ": " + std::strerror(errno));
    } catch (const std::exception& problem) {
        return failed(problem.what());
    }
}
