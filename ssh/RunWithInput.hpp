#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ssh {

// Runs a program (looked up in PATH, never through a shell) in our process
// group, on our terminal: its prompts and errors reach the user. `input` is
// its whole standard input; its standard output is collected up to
// `outputLimit` bytes, and reading more ends it (EPIPE). Blocks until it
// exits, without a time limit, since it may wait for a passphrase.
struct FinishedRun {
    int exitStatus = -1; // 128 + N after signal N
    std::string output;
};

// Throws std::system_error when the program cannot be started.
FinishedRun runWithInput(const std::vector<std::string>& arguments, std::string_view input, std::size_t outputLimit);

} // namespace ssh
