#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Runs a program with an argument vector (never a shell), its input from
// /dev/null, its error output discarded, and waits for it at most `bound`; a
// program still running then is killed with its process group. Meant for
// worker threads: it blocks.
struct CommandResult {
    enum class Ending { exited, timedOut, notStarted } ending = Ending::notStarted;
    int exitStatus = -1;    // for `exited`; 128 + N after signal N
    std::string output;     // standard output, at most `outputLimit` bytes
    std::string reason;     // why it did not run or did not succeed, in words

    bool succeeded() const noexcept { return ending == Ending::exited && exitStatus == 0; }
};

CommandResult runBounded(const std::vector<std::string>& arguments, std::chrono::milliseconds bound,
                         std::size_t outputLimit = 4096);
