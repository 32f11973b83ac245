/*
 * Records each limit as a receive and a send entry in seconds, so 1500 ms gives 1.5 twice, then
 * applies it through the kernel version. One lock covers both entries, which keeps pairs from
 * different threads together.
 */
#include "SocketLimitProbe.hpp"

namespace broker::test {

void SocketLimitProbe::limit(int socket, std::chrono::milliseconds limit)
{
    {
        const double seconds = std::chrono::duration<double>(limit).count();
        std::lock_guard lock(mutex_);
        limits_.push_back({"receive", seconds});
        limits_.push_back({"send", seconds});
    }
    KernelSocketCalls::limit(socket, limit);
}

std::vector<SocketLimit> SocketLimitProbe::recorded() const
{
    std::lock_guard lock(mutex_);
    return limits_;
}

void PrintTo(const SocketLimit& limit, std::ostream* out)
{
    *out << limit.option << " " << limit.seconds << " s";
}

} // namespace broker::test
