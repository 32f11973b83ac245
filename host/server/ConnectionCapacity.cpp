/*
 * Derives the client count from the process's descriptor limit, lifting the soft limit first when
 * it cannot cover every client plus the reserve.
 */
#include "ConnectionCapacity.hpp"

#include <algorithm>

#include <sys/resource.h>

#include "host/HostLimits.hpp"

namespace host {

std::size_t connectionCapacity()
{
    constexpr rlim_t wanted = limits::maximumConnections + limits::reservedDescriptors;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // Only as far as needed: brokers inherit the limit.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
        // If raising fails, the count comes from the old soft limit.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur;
    // rlim_t is unsigned, so the subtraction below would wrap here.
    if (usable <= limits::reservedDescriptors) return 1;
    return static_cast<std::size_t>(
        std::min<rlim_t>(usable - limits::reservedDescriptors, limits::maximumConnections));
}

} // namespace host
