#include "RemotePreparation.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <sys/un.h>

#include "protocol/CorvalaneProtocol.hpp"

namespace ssh {

namespace {

// Everything before this line is the remote shell's start-up files talking.
constexpr std::string_view reportMarker = "corvalane-ssh-report-v1";

// A socket answers when a connection to it is accepted and stays open: a
// forward whose ssh client is gone, or whose host is not running, closes it
// at once, and so does an ended session's sshd on its way out. perl-base is
// on every Debian-like system, python3 on most others; without either the
// socket cannot be probed and is taken over.
constexpr std::string_view scriptBody = R"SH(
umask 077
dir="$HOME/Library/Caches/Corvalane"
sock="$dir/agent-notifications-v1.sock"
echo corvalane-ssh-report-v1
printf 'home=%s\n' "$HOME"
printf 'shell=%s\n' "${SHELL##*/}"
case $HOME in /*) ;; *) echo error=home; exit 0 ;; esac
mkdir -p "$dir" 2>/dev/null
if [ -L "$dir" ] || [ ! -d "$dir" ] || [ ! -O "$dir" ] || ! chmod 700 "$dir" 2>/dev/null; then
    echo error=directory
    exit 0
fi
answers() {
    if command -v perl >/dev/null 2>&1; then
        perl -MSocket -e '
            socket(my $s, PF_UNIX, SOCK_STREAM, 0) or exit 2;
            connect($s, pack_sockaddr_un($ARGV[0])) or exit 1;
            my $r = ""; vec($r, fileno($s), 1) = 1;
            exit 0 unless select($r, undef, undef, 0.5);
            exit(sysread($s, my $byte, 1) ? 0 : 1)' "$sock"
    elif command -v python3 >/dev/null 2>&1; then
        python3 -c '
import select, socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
    if select.select([s], [], [], 0.5)[0] and not s.recv(1):
        sys.exit(1)
except OSError:
    sys.exit(1)' "$sock"
    else
        return 2
    fi
}
if [ ! -e "$sock" ] && [ ! -L "$sock" ]; then
    echo socket=absent
elif [ -L "$sock" ] || [ ! -S "$sock" ]; then
    echo socket=other
else
    answers
    probe=$?
    if [ "$probe" = 0 ] && [ "$replace" = 0 ]; then
        echo socket=live
    elif ! rm -f -- "$sock"; then
        echo socket=other
    elif [ "$probe" = 1 ]; then
        echo socket=stale
    else
        echo socket=replaced
    fi
fi
)SH";

struct SocketWord {
    std::string_view word;
    RemoteReport::Socket socket;
};

constexpr std::array socketWords{
    SocketWord{"absent", RemoteReport::Socket::absent}, SocketWord{"stale", RemoteReport::Socket::stale},
    SocketWord{"live", RemoteReport::Socket::live},     SocketWord{"replaced", RemoteReport::Socket::replaced},
    SocketWord{"other", RemoteReport::Socket::other},
};

bool shellName(std::string_view text)
{
    return text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

} // namespace

std::string preparationScript(bool replaceLive)
{
    return std::string("replace=") + (replaceLive ? "1" : "0") + std::string(scriptBody);
}

bool forwardableSocketPath(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
    return std::all_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > ' ' && byte != 0x7f && c != ':';
    });
}

std::variant<RemoteReport, std::string> readRemoteReport(std::string_view output)
{
    if (output.size() > remoteReportBytes) return std::string("the remote report is too long");
    const std::size_t start = output.rfind(std::string(reportMarker) + "\n");
    if (start == std::string_view::npos || (start != 0 && output[start - 1] != '\n'))
        return std::string("the remote machine gave no report (is /bin/sh a POSIX shell there?)");
    std::string_view rest = output.substr(start + reportMarker.size() + 1);

    std::optional<std::string> home;
    std::optional<std::string> shell;
    std::optional<RemoteReport::Socket> socket;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::string("the remote report ends inside a line");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::string("the remote report has a line without a value");
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        const auto once = [&](auto& slot, auto parsed) -> bool {
            if (slot) return false;
            slot = std::move(parsed);
            return true;
        };
        if (key == "home") {
            if (!once(home, std::string(value))) return std::string("the remote report repeats home");
        } else if (key == "shell") {
            if (!shellName(value) || !once(shell, std::string(value)))
                return std::string("the remote report names no usable shell");
        } else if (key == "socket") {
            const auto found = std::find_if(socketWords.begin(), socketWords.end(),
                                            [&](const SocketWord& known) { return known.word == value; });
            if (found == socketWords.end() || !once(socket, found->socket))
                return std::string("the remote report has an unknown socket state");
        } else if (key == "error") {
            if (value == "home") return std::string("the remote HOME is not an absolute path");
            if (value == "directory")
                return std::string("the remote ~/Library/Caches/Corvalane is not a directory of the remote user's "
                                   "that can be made 0700");
            return std::string("the remote machine reported an unknown error");
        } else {
            return std::string("the remote report has an unknown line");
        }
    }
    if (!home || !socket) return std::string("the remote report is incomplete");
    const std::string socketPath = CorvalaneProtocol::socketPathUnder(*home);
    if (home->empty() || home->front() != '/' || !forwardableSocketPath(socketPath))
        return std::string("the socket path under the remote HOME cannot be forwarded (too long, or with ':', "
                           "white space or control characters)");
    return RemoteReport{*home, shell.value_or(""), *socket};
}

} // namespace ssh
