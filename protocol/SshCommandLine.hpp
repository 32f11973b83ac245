#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// The OpenSSH client's command line, read the way ssh reads it: options
// (single letters, several in one argument, a value joined or in the next
// argument) until the first other argument, which is the destination; more
// options after it unless "--" came first; then the remote command.
struct SshOption {
    char letter = 0;
    std::optional<std::string> value;

    bool operator==(const SshOption&) const = default;
};

struct SshCommandLine {
    std::vector<SshOption> options; // before and after the destination, in order
    std::string destination;        // as typed: an alias, user@host or ssh://user@host:port
    std::vector<std::string> command;

    bool has(char letter) const;
};

// The program name ssh runs under (its comm), the mark of a forwarded connection.
inline constexpr std::string_view sshClientName = "ssh";

// `arguments` without the program name. Nothing when ssh itself would stop
// with a usage error: an unknown option, a missing value, no destination.
std::optional<SshCommandLine> parseSshCommandLine(std::span<const std::string> arguments);

// The options again, one argument per letter and its value, so that ssh
// reads them exactly as it read the original ones.
std::vector<std::string> sshOptionArguments(std::span<const SshOption> options);

// The host named by a destination, to show: "build-01" from "build-01",
// "ann@build-01" or "ssh://ann@build-01:2222"; an alias from ssh_config is
// kept as typed, since that is the name the user knows. Nothing unless it
// is a plausible host name or address (letters, digits, ".-_:%", at most
// 253 characters).
std::optional<std::string> sshHostName(std::string_view destination);

// The host an ssh client's arguments connect to, as sshHostName gives it.
std::optional<std::string> sshRemoteHost(std::span<const std::string> arguments);

} // namespace protocol
