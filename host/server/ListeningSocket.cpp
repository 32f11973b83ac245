#include "ListeningSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/StartupError.hpp"

namespace host {

namespace {

constexpr mode_t socketMode = 0600;

// The checked directory is reached through its descriptor, so bind, connect
// and unlink all act in exactly that directory whatever the path names now.
sockaddr_un addressIn(int directory, const std::string& name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string through = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
    if (through.size() + 1 > sizeof address.sun_path) throw StartupError("socket name too long: " + name);
    std::memcpy(address.sun_path, through.c_str(), through.size() + 1);
    return address;
}

// True when a host accepts (or queues) connections on the socket file.
bool someoneListens(const sockaddr_un& address, const std::string& path)
{
    sys::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe) throw StartupError(std::string("cannot create a socket: ") + std::strerror(errno));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno == EAGAIN || errno == EINPROGRESS) return true; // a full backlog is still a live host
    if (errno == ECONNREFUSED) return false;
    throw StartupError(path + ": cannot probe the existing socket: " + std::strerror(errno));
}

// The lock file is never removed: removing it would let a third host lock a
// new file while the second still holds the old one.
sys::UniqueFd lockHost(int directory, const std::string& name, const std::string& path)
{
    const std::string lockName = name + ".lock";
    sys::UniqueFd lock(::openat(directory, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!lock) throw StartupError(path + ".lock: cannot open the host lock: " + std::strerror(errno));
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw StartupError(path + ".lock: is not a regular file; remove it if it is not needed");
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw StartupError(path + ": another corvalane-host is already running there");
        throw StartupError(path + ".lock: cannot lock: " + std::strerror(errno));
    }
    return lock;
}

std::string linkTarget(int directory, const std::string& name)
{
    char target[4096];
    const ssize_t length = ::readlinkat(directory, name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
    return std::string(target, static_cast<std::size_t>(length));
}

// Why agents, connecting to `name` in the socket directory, would not reach
// the socket systemd bound at `passed` (a socket unit's ListenStream= at the
// runtime directory and Symlinks= at the agents' path): empty when `name` is
// this user's link to exactly `passed`, a socket of this user in a directory
// nobody else can write to.
std::string linkProblem(int directory, const std::string& name, const std::string& passed)
{
    struct stat link {};
    if (::fstatat(directory, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        return "nothing is there (the socket unit's Symlinks= puts a link to it there)";
    if (!S_ISLNK(link.st_mode)) return "which is no link to it";
    if (link.st_uid != ::geteuid()) return "a link of uid " + std::to_string(link.st_uid) + ", not of this user";
    const std::string target = linkTarget(directory, name);
    if (target != passed) return "a link to " + target + ", not to it";
    struct stat socketFile {};
    if (passed.empty() || passed.front() != '/' || ::lstat(passed.c_str(), &socketFile) != 0 ||
        !S_ISSOCK(socketFile.st_mode) || socketFile.st_uid != ::geteuid())
        return "and " + passed + " is no socket of this user";
    const std::string parent = passed.substr(0, std::max<std::size_t>(passed.rfind('/'), 1));
    struct stat folder {};
    if (::lstat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
        (folder.st_mode & 022) != 0)
        return "and " + parent + " is no directory of this user's that only it may change";
    return {};
}

} // namespace

void requireReachableSocketPath(const std::string& path)
{
    // Clients copy the path into sun_path with its terminating zero.
    if (path.size() + 1 > sizeof(sockaddr_un::sun_path))
        throw StartupError(path + ": socket path is " + std::to_string(path.size()) + " bytes, clients accept at most " +
                           std::to_string(sizeof(sockaddr_un::sun_path) - 1));
}

ListeningSocket::ListeningSocket(sys::UniqueFd directory, std::string path, std::string name)
    : directory_(std::move(directory)), path_(std::move(path)), name_(std::move(name)),
      lock_(lockHost(directory_.get(), name_, path_))
{
    const sockaddr_un address = addressIn(directory_.get(), name_);

    struct stat existing {};
    if (::fstatat(directory_.get(), name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // The socket unit's link to its socket in the runtime directory: live
        // while systemd listens, stale once it stopped without removing it.
        if (S_ISLNK(existing.st_mode) && existing.st_uid == ::geteuid()) {
            if (someoneListens(address, path_))
                throw StartupError(path_ + ": links to " + linkTarget(directory_.get(), name_) +
                                   ", where corvalane-host.socket listens; let it start the host "
                                   "(systemctl --user start corvalane-host), or stop it first");
            if (::unlinkat(directory_.get(), name_.c_str(), 0) != 0 && errno != ENOENT)
                throw StartupError(path_ + ": cannot remove the stale link: " + std::strerror(errno));
        } else if (!S_ISSOCK(existing.st_mode)) {
            throw StartupError(path_ + ": exists and is not a socket; remove it if it is not needed");
        } else {
            if (someoneListens(address, path_))
                throw StartupError(path_ + ": another corvalane-host is already listening there");
            if (::unlinkat(directory_.get(), name_.c_str(), 0) != 0 && errno != ENOENT)
                throw StartupError(path_ + ": cannot remove the stale socket: " + std::strerror(errno));
        }
    }

    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket_) throw StartupError(std::string("cannot create a socket: ") + std::strerror(errno));

    // The file is never reachable with wider permissions, not even briefly.
    const mode_t previousMask = ::umask(0777 & ~socketMode);
    const int bound = ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0) {
        if (bindError == EADDRINUSE) throw StartupError(path_ + ": another corvalane-host has just started listening there");
        throw StartupError(path_ + ": cannot bind: " + std::strerror(bindError));
    }

    struct stat created {};
    if (::fchmodat(directory_.get(), name_.c_str(), socketMode, 0) != 0 ||
        ::fstatat(directory_.get(), name_.c_str(), &created, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::unlinkat(directory_.get(), name_.c_str(), 0);
        throw StartupError(path_ + ": cannot set up the socket file: " + std::strerror(error));
    }
    device_ = created.st_dev;
    inode_ = created.st_ino;

    // The kernel caps the backlog at net.core.somaxconn.
    if (::listen(socket_.get(), SOMAXCONN) != 0) {
        const int error = errno;
        ::unlinkat(directory_.get(), name_.c_str(), 0);
        throw StartupError(path_ + ": cannot listen: " + std::strerror(error));
    }
}

ListeningSocket::ListeningSocket(sys::UniqueFd directory, std::string path, std::string name, sys::UniqueFd inherited)
    : directory_(std::move(directory)), path_(std::move(path)), name_(std::move(name)),
      lock_(lockHost(directory_.get(), name_, path_)), socket_(std::move(inherited)), bound_(false)
{
    sockaddr_un address{};
    socklen_t size = sizeof address;
    int accepting = 0;
    socklen_t flagSize = sizeof accepting;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sun_family != AF_UNIX ||
        ::getsockopt(socket_.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &flagSize) != 0 || accepting == 0)
        throw StartupError("the socket passed by systemd is not a listening Unix socket");
    const std::string passed(address.sun_path, ::strnlen(address.sun_path, sizeof address.sun_path));
    if (passed != path_) {
        if (const std::string problem = linkProblem(directory_.get(), name_, passed); !problem.empty())
            throw StartupError("the socket passed by systemd is " + passed + ", but agents connect to " + path_ +
                               ", " + problem + " (is HOME the same for both?)");
        linkedTo_ = passed;
    }
    if (::fcntl(socket_.get(), F_SETFL, ::fcntl(socket_.get(), F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(socket_.get(), F_SETFD, FD_CLOEXEC) != 0)
        throw StartupError(std::string("cannot set up the socket passed by systemd: ") + std::strerror(errno));
}

ListeningSocket::~ListeningSocket()
{
    if (!bound_) return;
    struct stat current {};
    if (::fstatat(directory_.get(), name_.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 && current.st_dev == device_ &&
        current.st_ino == inode_)
        ::unlinkat(directory_.get(), name_.c_str(), 0);
}

} // namespace host
