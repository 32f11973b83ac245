#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace host {

// A bounded look at an agent's process through procfs, taken while the agent
// tool waits for its answer. Everything here is the agent's to choose and is
// raw: TerminalContext decides what, if anything, it means.
struct ProcessEntry {
    pid_t pid = 0;
    std::string name;       // comm: set by the process itself, cut at 15 bytes
    std::string executable; // the target of exe, empty when unreadable
    std::string command{};  // the base name of its first argument (cmdline), empty when unreadable
    // Of the tool's ancestors only (the tool's own hold its notification
    // text): its whole arguments, the program name first, at most
    // `ancestorArgumentBytes`; an argument cut there is dropped.
    std::vector<std::string> arguments{};
    bool terminalInput = false; // its standard input is a terminal
};

struct AgentProcess {
    // Only the variables in agentProcessVariables(), in the order found.
    std::vector<std::pair<std::string, std::string>> environment;
    // The agent tool first, then its parent and so on, while each belongs to
    // the same user and is older than its child.
    std::vector<ProcessEntry> ancestry;
    std::string workingDirectory; // the tool's, empty when unreadable
    // When the "agent tool" is an ssh client (the connection came through its
    // forward), its argument vector after the program name, which names the
    // remote host. At most `argumentBytes` of it; an argument cut there is
    // dropped. Kept for no other program.
    std::vector<std::string> sshArguments;

    std::optional<std::string> variable(std::string_view name) const;
};

namespace agent_process_limits {
inline constexpr std::size_t environmentBytes = 256 * 1024;
inline constexpr std::size_t valueBytes = 1024;
inline constexpr std::size_t ancestors = 24;
inline constexpr std::size_t argumentBytes = 16 * 1024;
inline constexpr std::size_t ancestorArgumentBytes = 4096;
} // namespace agent_process_limits

// The environment variables worth reading (the agent's chosen name, tmux's,
// the window's, each known terminal's and the session's); all others are
// never copied.
const std::vector<std::string_view>& agentProcessVariables();

// Reads process `pid` under `procRoot` (normally /proc). Nothing when the
// process is gone or does not belong to `owner`.
std::optional<AgentProcess> readAgentProcess(const std::filesystem::path& procRoot, pid_t pid, uid_t owner);

// corvalane-host's comm: the setup check speaks the protocol itself.
inline constexpr std::string_view hostProgramName = "corvalane-host";

// The comm of process `pid` under `procRoot`, empty when it cannot be read.
std::string processName(const std::filesystem::path& procRoot, pid_t pid);

} // namespace host
