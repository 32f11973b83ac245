/*
 * Turns what was read from an agent's process into a checked description of where it runs.
 * terminalContext() walks the ancestry for the emulator, then reads tmux, tabs, window and desktop
 * from the environment, each independently of the others. describeTerminal() condenses the result
 * for the log.
 */
#include "TerminalContext.hpp"

#include <algorithm>
#include <charconv>

#include "host/agent/AgentName.hpp"
#include "host/focus/steps/ValueShapes.hpp"
#include "host/focus/terminals/Terminals.hpp"
#include "protocol/SshCommandLine.hpp"

namespace host {

namespace {

using namespace value_shapes;

std::string_view baseName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A comm holds 15 bytes, so a longer name can match only through the executable:
// gnome-terminal-server appears there as gnome-terminal-.
const KnownTerminal* emulatorOf(const ProcessEntry& process)
{
    for (const KnownTerminal& known : knownTerminals())
        if (process.name == known.name || baseName(process.executable) == known.name) return &known;
    return nullptr;
}

// A prefix test, because tmux names its server process "tmux: server".
bool isTmuxServer(const ProcessEntry& process)
{
    return process.name.starts_with("tmux");
}

// Both variables are needed: "/tmp/tmux-1000/default,4021,0" with "%3" gives that socket path and
// pane %3. If either has the wrong shape, the context gets no tmux pane at all.
void readTmux(const AgentProcess& agent, TerminalContext& context)
{
    // TMUX is "socket,server pid,session index".
    const std::optional<std::string> tmux = agent.variable("TMUX");
    const std::optional<std::string> pane = agent.variable("TMUX_PANE");
    if (!tmux || !pane || !pane->starts_with('%') || !decimal(std::string_view(*pane).substr(1))) return;
    const std::size_t comma = tmux->find(',');
    if (comma == std::string::npos) return;
    const std::string socket = tmux->substr(0, comma);
    if (!socketPath(socket)) return;
    context.tmux = TerminalContext::TmuxPane{socket, *pane};
}

void readX11Window(const AgentProcess& agent, TerminalContext& context)
{
    if (const std::optional<std::string> window = agent.variable("WINDOWID"); window && decimal(*window)) {
        // from_chars stops at the first non-digit and still succeeds, so the shape check on the
        // whole string has to stay. A number above 32 bits, such as 4294967296, fails here and
        // leaves the window absent, as does 0.
        std::uint32_t value = 0;
        if (std::from_chars(window->data(), window->data() + window->size(), value).ec == std::errc() && value != 0)
            context.x11Window = value;
    }
}

} // namespace

TerminalContext terminalContext(const AgentProcess& agent)
{
    TerminalContext context;
    if (!agent.workingDirectory.empty()) context.workingDirectory = agent.workingDirectory;
    if (!agent.ancestry.empty()) context.tool = agent.ancestry.front().name;

    // ancestry[0] is the agent tool itself.
    for (std::size_t i = 1; i < agent.ancestry.size(); ++i) {
        const ProcessEntry& process = agent.ancestry[i];
        // The nearest known terminal wins; those further up are not looked at.
        if (const KnownTerminal* known = emulatorOf(process)) {
            TerminalContext::Emulator emulator{process.pid, std::string(known->name), std::nullopt, known->tabbed};
            if (known->applicationID) emulator.applicationID = std::string(*known->applicationID);
            context.emulator = emulator;
            break;
        }
        // The server's parents tell where it was first started, not which terminal shows the pane
        // now, so the walk ends without an emulator.
        if (isTmuxServer(process)) break;
    }
    // The predicate marks the same processes that end the walk above; keep the two in step.
    context.program = agentName(agent, [](const ProcessEntry& process) {
        return emulatorOf(process) != nullptr || isTmuxServer(process);
    });
    if (context.program && context.program->empty()) context.program.reset();

    // The host can stay unset here, and the context still counts as remote.
    if (!agent.ancestry.empty() && agent.ancestry.front().name == protocol::sshClientName)
        context.remote = TerminalContext::RemoteMachine{protocol::sshRemoteHost(agent.sshArguments)};

    readTmux(agent, context);
    const EnvironmentLookup environment = [&agent](std::string_view name) { return agent.variable(name); };
    for (const KnownTerminal& terminal : knownTerminals()) {
        if (!terminal.readTab) continue;
        // A terminal that finds no tab of its own returns null and is skipped; the others keep the
        // table's order.
        if (std::shared_ptr<const TerminalTab> tab = terminal.readTab(environment)) context.tabs.push_back(std::move(tab));
    }
    readX11Window(agent, context);
    const DesktopSession desktop = desktopSession(environment);
    if (desktop) context.desktop = desktop;
    return context;
}

std::optional<std::string> describeTerminal(const TerminalContext& context)
{
    std::string text;
    // Puts a comma before each part but the first, as in "x11 window 77, tmux pane %3".
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (context.remote) add("ssh to " + context.remote->host.value_or("an unnamed host"));
    if (context.emulator) add("terminal " + context.emulator->name + " pid " + std::to_string(context.emulator->pid));
    if (context.x11Window) add("x11 window " + std::to_string(*context.x11Window));
    if (context.tmux) add("tmux pane " + context.tmux->pane);
    for (const auto& tab : context.tabs) add(tab->describe());
    // Program, directory and desktop add no part, so a context with only those yields nothing.
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace host
