#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace ssh {

// What corvalane-ssh does on the remote machine before the session: a POSIX
// sh script, run as `/bin/sh -s` whatever the login shell, that creates the
// socket directory (0700), clears the way for the forward and reports in
// key=value lines; and the reading of that report, which comes from the
// other machine and is checked like any outside input.
struct RemoteReport {
    enum class Socket {
        absent,   // nothing at the socket path
        stale,    // a socket nobody listens on (an ended session's): removed
        live,     // another session's forward answers there: kept
        replaced, // removed though it answered, or could not be probed
        other,    // something that is not a socket, or could not be removed: left alone
    };
    std::string home;  // absolute; its socket path can be forwarded
    std::string shell; // the login shell's base name; empty when unknown
    Socket socket = Socket::absent;
};

inline constexpr std::size_t remoteReportBytes = 4096;

// `replaceLive`: also remove a socket that another session still forwards.
std::string preparationScript(bool replaceLive);

// The report, or why it cannot be used.
std::variant<RemoteReport, std::string> readRemoteReport(std::string_view output);

// A Unix socket path that `ssh -R REMOTE:LOCAL` carries unchanged: absolute,
// within sun_path, printable, without the ':' that separates the two paths
// or white space.
bool forwardableSocketPath(std::string_view path);

} // namespace ssh
