#include "SessionPlan.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "protocol/CorvalaneProtocol.hpp"

namespace ssh {

namespace {

constexpr std::string_view variable = "CORVALANE_NOTIFICATION_RUNTIME";

constexpr std::array posixShells{
    std::string_view("sh"),   std::string_view("bash"),  std::string_view("dash"), std::string_view("zsh"),
    std::string_view("ksh"),  std::string_view("ksh93"), std::string_view("mksh"), std::string_view("lksh"),
    std::string_view("pdksh"), std::string_view("oksh"), std::string_view("yash"), std::string_view("ash"),
    std::string_view("posh"), std::string_view("busybox"),
};
constexpr std::array cShells{std::string_view("csh"), std::string_view("tcsh")};

template <std::size_t N> bool among(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ssh joins the command's words with spaces for the remote shell to read.
std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string hostForNotes(const protocol::SshCommandLine& line)
{
    return protocol::sshHostName(line.destination).value_or("the remote machine");
}

} // namespace

ResolvedSsh readResolvedSsh(std::string_view output)
{
    ResolvedSsh resolved;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        if (key == "remotecommand") resolved.remoteCommand = !value.empty() && value != "none";
        else if (key == "clearallforwardings") resolved.clearsForwardings = value == "yes";
        else if (key == "sessiontype") resolved.sessionType = std::string(value);
        else if (key == "requesttty") resolved.requestTTY = std::string(value);
    }
    return resolved;
}

std::vector<std::string> resolveArguments(const protocol::SshCommandLine& line)
{
    std::vector<std::string> arguments{"ssh", "-G"};
    for (std::string& argument : protocol::sshOptionArguments(line.options)) arguments.push_back(std::move(argument));
    arguments.insert(arguments.end(), {"--", line.destination});
    return arguments;
}

std::vector<std::string> preparationArguments(const protocol::SshCommandLine& line)
{
    // Options given first win over later ones and ssh_config; the session's
    // own flags are left out rather than overridden, since ssh takes the last.
    std::vector<std::string> arguments{
        "ssh", "-T",
        "-o", "RemoteCommand=none",
        "-o", "SessionType=default",
        "-o", "StdinNull=no",
        "-o", "ForkAfterAuthentication=no",
        "-o", "ClearAllForwardings=yes",
        "-o", "PermitLocalCommand=no",
        "-o", "ForwardX11=no",
        "-o", "ForwardAgent=no",
        // It may use a shared connection, never start one: a master started
        // here would keep these settings for every later session.
        "-o", "ControlMaster=no",
    };
    constexpr std::string_view sessionLetters = "NfnsTtWXYAM";
    std::vector<protocol::SshOption> kept;
    std::copy_if(line.options.begin(), line.options.end(), std::back_inserter(kept), [&](const protocol::SshOption& option) {
        return sessionLetters.find(option.letter) == std::string_view::npos;
    });
    for (std::string& argument : protocol::sshOptionArguments(kept)) arguments.push_back(std::move(argument));
    arguments.insert(arguments.end(), {"--", line.destination, "/bin/sh -s"});
    return arguments;
}

std::optional<std::string> runtimeAssignment(std::string_view shell, std::string_view runtimeID)
{
    const std::string name(variable);
    const std::string id(runtimeID);
    if (among(posixShells, shell)) return name + "=\"${" + name + ":-" + id + "}\"; export " + name + "; ";
    if (shell == "fish") return "set -q " + name + "; or set -gx " + name + " " + id + "; ";
    if (among(cShells, shell)) return "if (! $?" + name + ") setenv " + name + " " + id + "; ";
    return std::nullopt;
}

SessionPlan sessionPlan(const SessionInputs& inputs)
{
    const protocol::SshCommandLine& line = inputs.line;
    const RemoteReport& report = inputs.report;
    const std::string host = hostForNotes(line);
    SessionPlan plan;
    plan.arguments = {"ssh"};

    switch (report.socket) {
    case RemoteReport::Socket::absent:
    case RemoteReport::Socket::stale: plan.forwards = true; break;
    case RemoteReport::Socket::replaced:
        plan.forwards = true;
        plan.notes.push_back(inputs.replaceLive
                                 ? "took over the forward to " + host + " from the session that had it"
                                 : "could not tell whether another session forwards to " + host +
                                       " (neither perl nor python3 there); took the socket over");
        break;
    case RemoteReport::Socket::live:
        plan.notes.push_back("another session (maybe from another computer) already forwards notifications from " +
                             host + "; this one uses it, and they stop when it ends. --replace takes it over");
        break;
    case RemoteReport::Socket::other:
        plan.notes.push_back("something other than a socket is at ~/" +
                             std::string(CorvalaneProtocol::socketRelativePath) + " on " + host +
                             "; not forwarding until it is removed");
        break;
    }
    if (plan.forwards) {
        plan.arguments.push_back("-R");
        plan.arguments.push_back(CorvalaneProtocol::socketPathUnder(report.home) + ":" + std::string(inputs.localSocket));
    }

    // Only a shell session or a command of the user's gets the variable: a
    // subsystem, -N and a configured RemoteCommand are left as they are.
    std::vector<std::string> command = line.command;
    const bool session = inputs.resolved.sessionType == "default" && !inputs.resolved.remoteCommand;
    if (session) {
        if (const std::optional<std::string> assignment = runtimeAssignment(report.shell, inputs.runtimeID)) {
            const bool interactive = command.empty();
            command = {*assignment + (interactive ? std::string("exec \"$SHELL\" -l") : joined(command))};
            plan.setsRuntime = true;
            // A command gets no terminal unless asked for; a login shell had one.
            if (interactive && inputs.resolved.requestTTY == "auto" && inputs.inputIsTerminal)
                plan.arguments.push_back("-t");
        } else {
            plan.notes.push_back("the login shell on " + host + " (" + (report.shell.empty() ? "unknown" : report.shell) +
                                 ") is not one whose syntax corvalane-ssh knows: export " + std::string(variable) +
                                 " there yourself");
        }
    } else if (inputs.resolved.remoteCommand && line.command.empty()) {
        plan.notes.push_back("your ssh configuration runs a RemoteCommand on " + host + ": set " +
                             std::string(variable) + " in it for its agents");
    }

    for (std::string& argument : protocol::sshOptionArguments(line.options)) plan.arguments.push_back(std::move(argument));
    plan.arguments.insert(plan.arguments.end(), {"--", line.destination});
    plan.arguments.insert(plan.arguments.end(), command.begin(), command.end());
    return plan;
}

} // namespace ssh
