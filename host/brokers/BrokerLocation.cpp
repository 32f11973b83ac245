/*
 * Finds the broker executable from the host's own location and explains why a given path cannot be
 * used. locateBroker() takes the first candidate that passes the same checks brokerProblem()
 * reports on.
 */
#include "BrokerLocation.hpp"

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace host {

#ifndef CORVALANE_BROKER_FROM_HOST
#error "CORVALANE_BROKER_FROM_HOST (the installed broker, relative to the host's directory) must be defined"
#endif

namespace {

constexpr const char* brokerName = "CorvalaneNotificationBroker";

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat status {};
    // stat follows symbolic links, so a link to an executable file passes. The file type needs its
    // own test because a searchable directory also passes X_OK.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::vector<std::filesystem::path> brokerCandidates(const std::filesystem::path& hostExecutable)
{
    const std::filesystem::path directory = hostExecutable.parent_path();
    // The order is the preference. Normalizing works on the text alone: /usr/bin/../libexec/x
    // becomes /usr/libexec/x.
    return {directory / brokerName, (directory / CORVALANE_BROKER_FROM_HOST).lexically_normal()};
}

std::optional<std::filesystem::path> locateBroker()
{
    std::error_code error;
    // With an error code passed in, an unreadable link gives no broker instead of an exception.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    for (const std::filesystem::path& candidate : brokerCandidates(self))
        if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::string> brokerProblem(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return path.string() + ": no such broker";
    if (!S_ISREG(status.st_mode)) return path.string() + ": the broker is not a regular file";
    if (::access(path.c_str(), X_OK) != 0) return path.string() + ": the broker is not executable";
    return std::nullopt;
}

} // namespace host
