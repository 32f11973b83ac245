#pragma once

#include <string>

#include <sys/types.h>

#include "system/UniqueFd.hpp"

namespace host {

// Throws StartupError unless clients can connect to `path` (it fits sun_path).
// Checked before anything is created for it.
void requireReachableSocketPath(const std::string& path);

// The host's listening socket in the checked socket directory. One host at a
// time: a lock file beside the socket is held for the object's life and taken
// before anything else, so two hosts starting at once never both judge the
// socket file. A stale socket file (nothing accepts on it) is replaced; a live
// one means another host runs, and so does the user's link there to a socket
// someone listens on (the socket unit's); a stale link is replaced too. The
// socket file is 0600. Destruction removes the file, but only while it is
// still the one this object bound.
class ListeningSocket {
public:
    // Throws StartupError. `path` is the full path the clients use and has
    // passed requireReachableSocketPath.
    ListeningSocket(sys::UniqueFd directory, std::string path, std::string name);
    // The same with a listening socket bound by someone else (systemd's
    // socket unit): at `path`, or where the user's own link at `path` points
    // (ListenStream= in the runtime directory, Symlinks= at `path`). It is
    // used as it is and never removed.
    ListeningSocket(sys::UniqueFd directory, std::string path, std::string name, sys::UniqueFd inherited);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int descriptor() const noexcept { return socket_.get(); }
    const std::string& path() const noexcept { return path_; }
    bool inherited() const noexcept { return !bound_; }
    // Where the passed socket is, when `path` is a link to it.
    const std::string& linkedTo() const noexcept { return linkedTo_; }

private:
    sys::UniqueFd directory_;
    std::string path_;
    std::string name_;
    sys::UniqueFd lock_;
    sys::UniqueFd socket_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool bound_ = true;
    std::string linkedTo_;
};

} // namespace host
