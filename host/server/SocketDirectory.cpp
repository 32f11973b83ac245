/*
 * Makes the socket directory below the home directory, checks it and hands back an open descriptor
 * to it. The path is created component by component, looked at once by name and then opened; type,
 * owner and mode are judged on the opened descriptor. Failures there end in a StartupError that
 * names the path. HOME itself is judged separately, and only as a notice text.
 */
#include "SocketDirectory.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/StartupError.hpp"

namespace host {

namespace {

constexpr mode_t directoryMode = 0700;

std::string describe(const std::filesystem::path& path, const std::string& problem)
{
    return path.string() + ": " + problem;
}

void createMissing(const std::filesystem::path& home, const std::filesystem::path& relativeDirectory)
{
    std::filesystem::path at = home;
    for (const std::filesystem::path& component : relativeDirectory) {
        // Must stay a relative component: appending an absolute path would replace `at` and drop
        // the home directory.
        at /= component;
        // EEXIST says only that something has the name. For the last component the caller then
        // finds out what it is and whose.
        if (::mkdir(at.c_str(), directoryMode) != 0 && errno != EEXIST)
            throw StartupError(describe(at, std::string("cannot create directory: ") + std::strerror(errno)));
    }
}

std::string modeText(mode_t mode)
{
    char text[8];
    // The mask drops the file type, so a directory's 040755 prints as 0755.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

sys::UniqueFd openSocketDirectory(const std::filesystem::path& home, const std::filesystem::path& relativeDirectory)
{
    createMissing(home, relativeDirectory);
    const std::filesystem::path directory = home / relativeDirectory;

    // Looked at before opening so that a link gets its own message: with O_DIRECTORY and
    // O_NOFOLLOW together, open may report a link as ENOTDIR.
    struct stat link {};
    if (::lstat(directory.c_str(), &link) != 0)
        throw StartupError(describe(directory, std::string("cannot inspect: ") + std::strerror(errno)));
    if (S_ISLNK(link.st_mode))
        throw StartupError(describe(directory, "is a symbolic link; the socket directory must be a real directory"));

    sys::UniqueFd opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        if (errno == ELOOP) throw StartupError(describe(directory, "is a symbolic link; the socket directory must be a real directory"));
        throw StartupError(describe(directory, std::string("cannot open: ") + std::strerror(errno)));
    }

    // Judge what was opened, not what the path names now.
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0)
        throw StartupError(describe(directory, std::string("cannot inspect: ") + std::strerror(errno)));
    if (!S_ISDIR(status.st_mode)) throw StartupError(describe(directory, "is not a directory"));
    if (status.st_uid != ::geteuid())
        throw StartupError(describe(directory, "is owned by uid " + std::to_string(status.st_uid) + ", not by this user (uid " +
                                                   std::to_string(::geteuid()) + ")"));
    // One group or other bit is enough to refuse: 0750 & 077 leaves 050.
    if ((status.st_mode & 077) != 0)
        throw StartupError(describe(directory, "has mode " + modeText(status.st_mode) +
                                                   ", open to other users; it must be 0700 (chmod 0700 it)"));
    return opened;
}

std::optional<std::string> homeProblem(const std::string& home)
{
    const char* variable = std::getenv("HOME");
    if (variable == nullptr)
        return "HOME is not set: using " + home + " from the user database; agents without HOME do the same";
    // An empty HOME lands here too, its first character being the terminating zero.
    if (variable[0] != '/')
        return "HOME is not an absolute path (\"" + std::string(variable) + "\"): using " + home +
               " from the user database; agents with such a HOME do the same";
    return std::nullopt;
}

} // namespace host
