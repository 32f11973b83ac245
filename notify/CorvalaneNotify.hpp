#pragma once

#include "protocol/Outcome.hpp"

namespace notify {

// The agent's tool: one "notify" request to the host, the outcome word on
// standard output, and an exit status that encodes it.
struct CorvalaneNotify {
    [[noreturn]] static void main(int argc, char** argv);

    static int exitStatus(protocol::Outcome outcome) noexcept;
};

} // namespace notify
