#include "CorvalaneProtocol.hpp"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

// $HOME when it is set and absolute, else the user database entry of the
// current user; empty when neither is known.
std::string CorvalaneProtocol::homeDirectory()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string CorvalaneProtocol::socketPath()
{
    return socketPathUnder(homeDirectory());
}

std::string CorvalaneProtocol::socketPathUnder(std::string home)
{
    if (home.empty()) return {};
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.back() != '/') home += '/';
    return home + std::string(socketRelativePath);
}
