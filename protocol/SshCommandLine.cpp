/*
 * Parses the arguments of an ssh command line by getopt's rules into options, destination and
 * remote command. Reader walks the arguments with one cursor, `next`, before the destination and,
 * unless "--" came first, again after it, collecting options in order. sshHostName takes the host
 * out of a destination, and sshRemoteHost joins both steps. A usage error or an unacceptable host
 * gives nothing.
 */
#include "SshCommandLine.hpp"

#include <algorithm>

namespace protocol {

namespace {

// OpenSSH's getopt letters. "P" takes a tag in current releases (older ones,
// 9.2 among them, took it as a flag that did nothing); "1" only makes ssh stop.
constexpr std::string_view flagLetters = "246AaCfGgKkMNnqsTtVvXxYy";
constexpr std::string_view valueLetters = "BbcDEeFIiJLlmOoPpQRSWw";

constexpr std::size_t maximumHostCharacters = 253;

bool isOption(const std::string& argument)
{
    // BSD getopt, which ssh uses: "-" alone is an operand.
    return argument.size() >= 2 && argument.front() == '-';
}

struct Reader {
    std::span<const std::string> arguments;
    std::size_t next = 0;
    std::vector<SshOption> options;

    // Options from `next` on; true when they end at an operand, at "--"
    // (taken) or at the end; false at a usage error.
    bool readOptions(bool& terminated)
    {
        terminated = false;
        while (next < arguments.size()) {
            const std::string& argument = arguments[next];
            if (argument == "--") {
                ++next;
                terminated = true;
                return true;
            }
            if (!isOption(argument)) return true;
            ++next;
            // One argument may hold several letters: -tp 22 gives t without a value, then p with
            // 22 from the next argument, and -p22 gives the same p.
            for (std::size_t at = 1; at < argument.size(); ++at) {
                const char letter = argument[at];
                if (flagLetters.find(letter) != std::string_view::npos) {
                    options.push_back({letter, std::nullopt});
                    continue;
                }
                if (valueLetters.find(letter) == std::string_view::npos) return false;
                if (at + 1 < argument.size()) {
                    options.push_back({letter, argument.substr(at + 1)});
                } else {
                    // `next` already points past this argument, so it is at the value, which is
                    // taken even when it begins with a dash.
                    if (next == arguments.size()) return false;
                    options.push_back({letter, arguments[next++]});
                }
                // The rest of the argument was the value, not more letters.
                break;
            }
        }
        return true;
    }
};

bool hostCharacter(char c)
{
    // The colon and percent sign let an IPv6 address with a zone through, such as fe80::1%eth0.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '%';
}

} // namespace

bool SshCommandLine::has(char letter) const
{
    return std::any_of(options.begin(), options.end(), [letter](const SshOption& o) { return o.letter == letter; });
}

std::optional<SshCommandLine> parseSshCommandLine(std::span<const std::string> arguments)
{
    Reader reader{arguments, 0, {}};
    bool terminated = false;
    if (!reader.readOptions(terminated)) return std::nullopt;
    // Options alone, such as -V, leave no destination to report.
    if (reader.next == arguments.size()) return std::nullopt;
    SshCommandLine line;
    line.destination = arguments[reader.next++];
    // After the destination ssh reads options once more, unless "--" ended them.
    if (!terminated && reader.next < arguments.size() && !reader.readOptions(terminated)) return std::nullopt;
    line.options = std::move(reader.options);
    // What is left is the remote command, dashes and all: -- box -v gives the command -v, while
    // box -v ls gives option v and the command ls.
    line.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(reader.next), arguments.end());
    return line;
}

std::vector<std::string> sshOptionArguments(std::span<const SshOption> options)
{
    std::vector<std::string> arguments;
    for (const SshOption& option : options) {
        // A value becomes an argument of its own, so -tp22 comes back as -t, -p, 22 and parses to
        // the same options.
        arguments.push_back(std::string{'-', option.letter});
        if (option.value) arguments.push_back(*option.value);
    }
    return arguments;
}

std::optional<std::string> sshHostName(std::string_view destination)
{
    std::string_view host;
    constexpr std::string_view scheme = "ssh://";
    if (destination.starts_with(scheme)) {
        // ssh://[user@]host[:port]; an IPv6 address in brackets.
        std::string_view rest = destination.substr(scheme.size());
        if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
        if (rest.starts_with('[')) {
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            // From [::1]:22 this takes ::1 and leaves :22; only a colon may follow the bracket.
            host = rest.substr(1, close - 1);
            rest.remove_prefix(close + 1);
            if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        } else {
            host = rest.substr(0, std::min(rest.find(':'), rest.size()));
        }
        if (rest.find('/') != std::string_view::npos) return std::nullopt;
    } else {
        // ssh splits user@host at the last '@'.
        host = destination;
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
        // A bare [] becomes empty here and is refused below.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    // A leading dash is refused because the name would read as an option on a command line.
    if (host.empty() || host.size() > maximumHostCharacters || host.front() == '-' ||
        !std::all_of(host.begin(), host.end(), hostCharacter))
        return std::nullopt;
    return std::string(host);
}

std::optional<std::string> sshRemoteHost(std::span<const std::string> arguments)
{
    const std::optional<SshCommandLine> line = parseSshCommandLine(arguments);
    if (!line) return std::nullopt;
    return sshHostName(line->destination);
}

} // namespace protocol
