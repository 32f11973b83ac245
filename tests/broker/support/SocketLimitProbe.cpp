/*
 * Puts its own setsockopt in front of the C library's to note the socket time limits set in this
 * process. The wrapper hands socket-level options to record(), which keeps receive and send
 * timeouts in a mutex-guarded list, and then makes the real call.
 */
#include "SocketLimitProbe.hpp"

#include <mutex>
#include <ostream>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace brokertest {
namespace {

std::mutex mutex;
std::vector<SocketLimit> limits;

void record(int name, const void* value, socklen_t length)
{
    if ((name != SO_RCVTIMEO && name != SO_SNDTIMEO) || value == nullptr || length < sizeof(timeval)) return;
    const timeval* limit = static_cast<const timeval*>(value);
    std::lock_guard lock(mutex);
    // A timeval of 2 s and 500000 microseconds is stored as 2.5.
    limits.push_back({name == SO_RCVTIMEO ? "receive" : "send",
                      static_cast<double>(limit->tv_sec) + static_cast<double>(limit->tv_usec) / 1e6});
}

} // namespace

std::vector<SocketLimit> recordedSocketLimits()
{
    std::lock_guard lock(mutex);
    return limits;
}

void clearRecordedSocketLimits()
{
    std::lock_guard lock(mutex);
    limits.clear();
}

void PrintTo(const SocketLimit& limit, std::ostream* out)
{
    *out << limit.option << " " << limit.seconds << " s";
}

} // namespace brokertest

// Takes precedence over the C library's for every caller linked into this
// executable; the real call follows.
extern "C" int setsockopt(int descriptor, int level, int name, const void* value, socklen_t length)
{
    using Real = int (*)(int, int, int, const void*, socklen_t);
    // RTLD_NEXT finds the definition after this one; calling setsockopt by name would recurse.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "setsockopt"));
    // Noted before the real call, so a limit the system rejects is listed too.
    if (level == SOL_SOCKET) brokertest::record(name, value, length);
    return real(descriptor, level, name, value, length);
}
