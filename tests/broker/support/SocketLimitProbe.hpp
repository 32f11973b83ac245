#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "system/Socket.hpp"

namespace broker::test {

// A time limit that the broker set on a socket, in seconds.
struct SocketLimit {
    std::string option; // "receive" or "send"
    double seconds;
    bool operator==(const SocketLimit&) const = default;
};
void PrintTo(const SocketLimit& limit, std::ostream* out);

// The kernel's socket calls, recording every receive and send limit the
// broker sets, in order, from whichever thread sets it.
class SocketLimitProbe final : public sys::KernelSocketCalls {
public:
    void limit(int socket, std::chrono::milliseconds limit) override;
    std::vector<SocketLimit> recorded() const;

private:
    mutable std::mutex mutex_;
    std::vector<SocketLimit> limits_;
};

} // namespace broker::test
