#include "KeeperPlace.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "bus/Connection.hpp"
#include "system/Socket.hpp"

namespace keeper {
namespace {

// FNV-1a: a stable short name for an address. A collision is harmless: the
// keeper refuses requests for a bus other than its own.
std::string busKey(const std::string& address)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : address) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Created where missing; accepted only as a real directory of this user with
// no access for anyone else.
bool privateDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const sys::UniqueFd opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return false;
    struct stat status {};
    return ::fstat(opened.get(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

std::optional<std::string> runtimeDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
    return std::string(runtime);
}

} // namespace

std::optional<KeeperPlace> sessionKeeperPlace()
{
    const std::optional<std::string> address = bus::sessionBusAddress();
    if (!address) return std::nullopt;
    const std::string name = "keeper-" + busKey(*address);

    std::string candidates[2];
    if (const auto runtime = runtimeDirectory()) candidates[0] = *runtime + "/corvalane";
    candidates[1] = "/tmp/corvalane-" + std::to_string(::geteuid());
    for (const std::string& directory : candidates) {
        if (directory.empty()) continue;
        const std::string socket = directory + "/" + name + ".sock";
        if (socket.size() >= sizeof(sockaddr_un::sun_path)) continue;
        if (!privateDirectory(directory)) continue;
        return KeeperPlace{*address, socket, directory + "/" + name + ".lock", directory + "/" + name + ".held"};
    }
    return std::nullopt;
}

sys::UniqueFd connectToKeeper(const KeeperPlace& place, const sys::Deadline& deadline, bool& nobodyListens)
{
    std::string why;
    sys::UniqueFd socket = sys::connectLocal(place.socket, deadline, why, nobodyListens);
    // Its exchanges block, each within the socket's own limits.
    const int flags = socket ? ::fcntl(socket.get(), F_GETFL) : -1;
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return socket;
}

} // namespace keeper
