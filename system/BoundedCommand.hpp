#pragma once

#include <string>
#include <vector>

#include "system/Deadline.hpp"

namespace sys {

// Runs a program with an argument vector (never a shell), its input from
// /dev/null, its error output discarded, and waits for it until the deadline;
// a program still running then, or when the deadline's stop is raised, is
// killed with its process group. Meant for worker threads: it blocks.
struct CommandResult {
    // `failed`: waiting for it failed, and it was killed.
    enum class Ending { exited, timedOut, stopped, failed, notStarted } ending = Ending::notStarted;
    int exitStatus = -1;    // for `exited`; 128 + N after signal N
    std::string output;     // standard output, at most `outputLimit` bytes
    std::string reason;     // why it did not run or did not succeed, in words

    bool succeeded() const noexcept { return ending == Ending::exited && exitStatus == 0; }
    // It was cut off: what it talks to may be stuck.
    bool cutOff() const noexcept { return ending == Ending::timedOut || ending == Ending::stopped; }
};

CommandResult runBounded(const std::vector<std::string>& arguments, const sys::Deadline& deadline,
                         std::size_t outputLimit = 4096);

} // namespace sys
