#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RemotePreparation.hpp"
#include "protocol/SshCommandLine.hpp"

namespace ssh {

// The ssh command lines corvalane-ssh runs, made from the user's own: the
// configuration look-up (`ssh -G`), the preparation on the remote machine
// and the session itself with the forward. Nothing here runs anything.

// What `ssh -G` resolves for the user's command line, from the command line
// and ssh_config alike.
struct ResolvedSsh {
    bool remoteCommand = false;     // a RemoteCommand is configured
    bool clearsForwardings = false; // ClearAllForwardings (also -W)
    std::string sessionType = "default";
    std::string requestTTY = "auto";

    bool operator==(const ResolvedSsh&) const = default;
};

ResolvedSsh readResolvedSsh(std::string_view output);

std::vector<std::string> resolveArguments(const protocol::SshCommandLine& line);

// The user's connection options, without the ones that shape a session
// (-N -f -n -s -t -T -W -M) or forward anything, and a plain `/bin/sh -s`
// that reads the preparation script from standard input.
std::vector<std::string> preparationArguments(const protocol::SshCommandLine& line);

struct SessionPlan {
    std::vector<std::string> arguments; // "ssh" first
    bool forwards = false;
    bool setsRuntime = false;
    std::vector<std::string> notes; // for the user, one line each
};

struct SessionInputs {
    const protocol::SshCommandLine& line;
    const ResolvedSsh& resolved;
    const RemoteReport& report;
    std::string_view localSocket;
    std::string_view runtimeID; // a valid opaque identifier
    bool replaceLive = false;
    bool inputIsTerminal = false;
};

SessionPlan sessionPlan(const SessionInputs& inputs);

// The words, for the remote login shell `shell`, that set
// CORVALANE_NOTIFICATION_RUNTIME to `runtimeID` unless the session already
// has it, ending in "; ". Nothing for a shell whose syntax is not known.
std::optional<std::string> runtimeAssignment(std::string_view shell, std::string_view runtimeID);

} // namespace ssh
