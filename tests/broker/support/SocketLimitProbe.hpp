#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace brokertest {

// A time limit that code in this process set on a socket, in seconds.
struct SocketLimit {
    std::string option; // "receive" or "send"
    double seconds;
    bool operator==(const SocketLimit&) const = default;
};

// Every receive and send limit set through setsockopt since the last clear, in
// order. The test executable defines setsockopt itself: each call is recorded
// on the calling thread and passed on unchanged.
std::vector<SocketLimit> recordedSocketLimits();
void PrintTo(const SocketLimit& limit, std::ostream* out);
void clearRecordedSocketLimits();

} // namespace brokertest
