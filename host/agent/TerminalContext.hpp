#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "AgentProcess.hpp"
#include "host/focus/terminals/TerminalTab.hpp"
#include "host/focus/windows/DesktopSession.hpp"

namespace host {

// Where an agent runs, as far as its process tells: the terminal emulator, its
// window, and the tab or pane. Every field has passed a shape check; a value
// that failed its check is simply absent.
struct TerminalContext {
    struct Emulator {
        pid_t pid = 0;
        std::string name;
        std::optional<std::string> applicationID; // a well-known D-Bus name
        bool tabbed = false; // its windows can hold several tabs
    };
    struct TmuxPane {
        std::string socket; // absolute path of the server's socket
        std::string pane;   // "%N"
    };
    // The connection came through an ssh client's forward: the agent runs on
    // another machine, `host` when the client's arguments name it. The rest
    // of the context is the ssh client's: the local terminal that runs it.
    struct RemoteMachine {
        std::optional<std::string> host;
    };
    std::optional<RemoteMachine> remote;

    // Who the agent is (agent/AgentName: its chosen name, its program, or the
    // script or package an interpreter runs) and the tool's working directory.
    std::optional<std::string> program;
    std::optional<std::string> workingDirectory;
    // The comm of the process that connected: the agent tool, or a program
    // speaking the protocol itself (corvalane-host --check --test).
    std::string tool;

    std::optional<Emulator> emulator;
    std::optional<std::uint32_t> x11Window;
    std::optional<TmuxPane> tmux;
    // The agent's tab in each terminal whose variables its environment holds
    // (focus/terminals/Terminals), in the order their steps run.
    std::vector<std::shared_ptr<const TerminalTab>> tabs;
    // The graphical session the agent's environment names, when it names one.
    std::optional<DesktopSession> desktop;
};

TerminalContext terminalContext(const AgentProcess& agent);

// The terminal the agent runs in, for the notify log line: no paths, no
// text. Nothing when the context names no terminal.
std::optional<std::string> describeTerminal(const TerminalContext& context);

} // namespace host
