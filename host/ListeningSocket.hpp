#pragma once

#include <string>

#include <sys/types.h>

#include "UniqueFd.hpp"

// The host's listening socket in the checked socket directory. A stale socket
// file (nothing accepts on it) is replaced; a live one means another host
// runs. The socket file is 0600. Destruction removes the file, but only while
// it is still the one this object bound.
class ListeningSocket {
public:
    // Throws StartupError. `path` is the full path the clients use.
    ListeningSocket(UniqueFd directory, std::string path, std::string name);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int descriptor() const noexcept { return socket_.get(); }
    const std::string& path() const noexcept { return path_; }

private:
    UniqueFd directory_;
    std::string path_;
    std::string name_;
    UniqueFd socket_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
