#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "AgentProcess.hpp"

namespace host {

// Who the agent is, from the processes that ran the agent tool: a program's
// own name, an interpreter's script or package, or the name the agent gives
// itself in its environment.

inline constexpr std::string_view agentNameVariable = "CORVALANE_AGENT_NAME";

// What one process of the ancestry says about the agent.
struct ProgramIdentity {
    enum class Role {
        program,     // a program, or an interpreter with what it runs: names the agent
        shellScript, // a shell running a script file: the agent when no program above runs it
        userShell,   // a shell reading its user's commands from a terminal: the agent's chain ends there
        passThrough, // runs what it was handed: sh -c, env, nohup, a shell reading a pipe
    };
    Role role = Role::program;
    std::string name; // empty when the process tells nothing
};

ProgramIdentity identifyProgram(const ProcessEntry& process);

// The agent's name: `agentNameVariable` from the tool's environment when it is
// not blank; else the first program among the tool's ancestors, walking up to
// the first process `endsWalk` accepts (its terminal, a tmux server) or to the
// user's shell; else the outermost shell script below it; else that shell's
// name. Raw bytes: the caller makes them displayable.
std::optional<std::string> agentName(const AgentProcess& agent,
                                     const std::function<bool(const ProcessEntry&)>& endsWalk);

} // namespace host
