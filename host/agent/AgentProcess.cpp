#include "AgentProcess.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "host/agent/AgentName.hpp"
#include "host/focus/terminals/Terminals.hpp"
#include "protocol/SshCommandLine.hpp"
#include "system/UniqueFd.hpp"

namespace host {

const std::vector<std::string_view>& agentProcessVariables()
{
    static const std::vector<std::string_view> variables = [] {
        std::vector<std::string_view> names = {agentNameVariable, "TMUX", "TMUX_PANE", "WINDOWID"};
        for (const KnownTerminal& terminal : knownTerminals())
            names.insert(names.end(), terminal.variables.begin(), terminal.variables.end());
        // The session's, for a host started outside it (see DesktopSession).
        names.insert(names.end(), desktopSessionVariables().begin(), desktopSessionVariables().end());
        return names;
    }();
    return variables;
}

std::optional<std::string> AgentProcess::variable(std::string_view name) const
{
    for (const auto& [key, value] : environment)
        if (key == name) return value;
    return std::nullopt;
}

namespace {

// A process's directory under the proc root; its entries are opened
// relative to it, so each is found without walking the root again, and all
// come from the one process even if its pid is reused meanwhile.
sys::UniqueFd openDirectory(const std::filesystem::path& path)
{
    return sys::UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// At most `limit` bytes of a file; nothing when it cannot be opened. Most
// of these files are small: room is made as the content comes, not for the
// limit up front.
std::optional<std::string> readBounded(int directory, const char* name, std::size_t limit)
{
    sys::UniqueFd file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    std::string content;
    char chunk[4096];
    while (content.size() < limit) {
        const ssize_t got = ::read(file.get(), chunk, std::min(sizeof chunk, limit - content.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    return content;
}

std::string linkTarget(int directory, const char* name)
{
    char target[4096];
    const ssize_t length = ::readlinkat(directory, name, target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
    return std::string(target, static_cast<std::size_t>(length));
}

template <typename Number> std::optional<Number> number(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

struct Status {
    pid_t parent = 0;
    uid_t realUser = 0;
    uid_t effectiveUser = 0;
    unsigned long long startTime = 0;
    // The command name (comm).
    std::string name;
};

// The parent and users from status, the start time and name from stat.
std::optional<Status> readStatus(int directory)
{
    const std::optional<std::string> status = readBounded(directory, "status", 8192);
    const std::optional<std::string> stat = readBounded(directory, "stat", 4096);
    if (!status || !stat) return std::nullopt;
    Status result;
    bool haveParent = false;
    bool haveUsers = false;
    std::string_view rest(*status);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto fieldsAfter = [&](std::string_view key) -> std::optional<std::vector<std::string_view>> {
            if (!line.starts_with(key)) return std::nullopt;
            std::vector<std::string_view> fields;
            std::string_view values = line.substr(key.size());
            while (!values.empty()) {
                const std::size_t start = values.find_first_not_of(" \t");
                if (start == std::string_view::npos) break;
                values.remove_prefix(start);
                const std::size_t stop = std::min(values.find_first_of(" \t"), values.size());
                fields.push_back(values.substr(0, stop));
                values.remove_prefix(stop);
            }
            return fields;
        };
        if (const auto ppid = fieldsAfter("PPid:"); ppid && ppid->size() == 1) {
            const auto value = number<pid_t>(ppid->front());
            if (!value) return std::nullopt;
            result.parent = *value;
            haveParent = true;
        } else if (const auto users = fieldsAfter("Uid:"); users && users->size() >= 2) {
            const auto real = number<uid_t>((*users)[0]);
            const auto effective = number<uid_t>((*users)[1]);
            if (!real || !effective) return std::nullopt;
            result.realUser = *real;
            result.effectiveUser = *effective;
            haveUsers = true;
        }
    }
    // stat: "pid (comm) state ppid ..."; comm may hold anything, so count
    // fields after its last ')'. The start time is field 22.
    const std::size_t open = stat->find('(');
    const std::size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    result.name = stat->substr(open + 1, close - open - 1);
    std::string_view fields = std::string_view(*stat).substr(close + 1);
    for (int field = 3; field <= 22; ++field) {
        const std::size_t start = fields.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        fields.remove_prefix(start);
        const std::size_t stop = std::min(fields.find_first_of(" \n"), fields.size());
        if (field == 22) {
            const auto value = number<unsigned long long>(fields.substr(0, stop));
            if (!value) return std::nullopt;
            result.startTime = *value;
        }
        fields.remove_prefix(stop);
    }
    if (!haveParent || !haveUsers) return std::nullopt;
    return result;
}

// The entries of a NUL-separated block (environ, cmdline). A block cut at
// the bound ends in a partial entry: that one is dropped.
std::vector<std::string_view> wholeEntries(std::string_view block)
{
    std::vector<std::string_view> entries;
    while (!block.empty()) {
        const std::size_t end = block.find('\0');
        if (end == std::string_view::npos) break;
        entries.push_back(block.substr(0, end));
        block.remove_prefix(end + 1);
    }
    return entries;
}

std::vector<std::pair<std::string, std::string>> wantedVariables(std::string_view block)
{
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string_view entry : wholeEntries(block)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = entry.substr(0, equals);
        const std::string_view value = entry.substr(equals + 1);
        if (value.size() > agent_process_limits::valueBytes) continue;
        const std::vector<std::string_view>& wanted = agentProcessVariables();
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
        // The first definition is the one getenv sees.
        const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& kept) { return kept.first == name; });
        if (!seen) found.emplace_back(std::string(name), std::string(value));
    }
    return found;
}

std::string nameIn(int directory)
{
    std::string name = readBounded(directory, "comm", 64).value_or("");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool isTerminal(std::string_view device)
{
    return device.starts_with("/dev/pts/") || device.starts_with("/dev/tty") || device == "/dev/console";
}

// `name` as its stat gives it; `withArguments` for the tool's ancestors only.
ProcessEntry entryOf(int directory, pid_t pid, std::string name, bool withArguments)
{
    ProcessEntry entry;
    entry.pid = pid;
    entry.name = std::move(name);
    // argv[0] up to its first zero; a program that rewrote it into a title
    // ("sshd: user@pts/0") has no base name to offer.
    const std::string arguments =
        readBounded(directory, "cmdline", agent_process_limits::ancestorArgumentBytes).value_or("");
    const std::string first = arguments.substr(0, arguments.find('\0'));
    if (first.find_first_of(" :") == std::string::npos) {
        const std::string base = first.substr(first.rfind('/') + 1);
        if (base != "." && base != "..") entry.command = base;
    }
    if (withArguments)
        for (const std::string_view argument : wholeEntries(arguments)) entry.arguments.emplace_back(argument);
    entry.executable = linkTarget(directory, "exe");
    entry.terminalInput = isTerminal(linkTarget(directory, "fd/0"));
    return entry;
}

} // namespace

std::string processName(const std::filesystem::path& procRoot, pid_t pid)
{
    if (pid <= 0) return {};
    const sys::UniqueFd directory = openDirectory(procRoot / std::to_string(pid));
    return directory ? nameIn(directory.get()) : std::string();
}

std::optional<AgentProcess> readAgentProcess(const std::filesystem::path& procRoot, pid_t pid, uid_t owner)
{
    if (pid <= 0) return std::nullopt;
    const auto directoryOf = [&](pid_t of) { return openDirectory(procRoot / std::to_string(of)); };
    sys::UniqueFd directory = directoryOf(pid);
    if (!directory) return std::nullopt;
    std::optional<Status> status = readStatus(directory.get());
    const auto ours = [&](const Status& of) { return of.realUser == owner && of.effectiveUser == owner; };
    if (!status || !ours(*status)) return std::nullopt;

    AgentProcess agent;
    const std::optional<std::string> environment =
        readBounded(directory.get(), "environ", agent_process_limits::environmentBytes);
    if (!environment) return std::nullopt;
    agent.environment = wantedVariables(*environment);
    agent.workingDirectory = linkTarget(directory.get(), "cwd");
    agent.ancestry.push_back(entryOf(directory.get(), pid, status->name, false));
    if (agent.ancestry.front().name == protocol::sshClientName) {
        const std::string arguments =
            readBounded(directory.get(), "cmdline", agent_process_limits::argumentBytes).value_or("");
        const std::vector<std::string_view> entries = wholeEntries(arguments);
        // The program name first.
        if (!entries.empty()) agent.sshArguments.assign(entries.begin() + 1, entries.end());
    }

    while (agent.ancestry.size() < agent_process_limits::ancestors && status->parent > 1) {
        const pid_t parent = status->parent;
        directory = directoryOf(parent);
        if (!directory) break;
        std::optional<Status> parentStatus = readStatus(directory.get());
        // A parent that exited may have its pid reused by a younger process.
        if (!parentStatus || !ours(*parentStatus) || parentStatus->startTime > status->startTime) break;
        agent.ancestry.push_back(entryOf(directory.get(), parent, parentStatus->name, true));
        status = parentStatus;
    }
    return agent;
}

} // namespace host
