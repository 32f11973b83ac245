#pragma once

#include <vector>

#include <sys/types.h>

namespace sys {

// How a child process starts. Whatever is chosen, it starts with no signal
// blocked and every signal at its default disposition, whatever its parent
// blocks, ignores or handles, and never through a shell.
struct SpawnOptions {
    // A standard stream is one of our descriptors, or one of these.
    static constexpr int inherited = -1;
    static constexpr int nullDevice = -2;
    int input = inherited;
    int output = inherited;
    int error = inherited;
    // Become the child's 3, 4, ... in order.
    std::vector<int> passed;
    // Nothing above the passed descriptors stays open, close-on-exec or not.
    bool closeOthers = false;
    // The child's working directory; ours when null.
    const char* directory = nullptr;
    // `ownGroup`: a signal for our process group (a Ctrl-C) does not reach
    // it, and one for its group reaches its descendants. `ownSession` also
    // leaves our terminal.
    enum class Group { ours, ownGroup, ownSession } group = Group::ours;
    // `program` is looked up in PATH when it has no slash.
    bool searchPath = false;
};

// Starts `program` with `arguments` (the first is its name, the list ends
// with a null) and `environment`. Throws std::system_error when a setting
// cannot be made or the program cannot be started.
pid_t spawn(const char* program, char* const* arguments, char* const* environment, const SpawnOptions& options);

// A started child that nobody watches yet. Unless released to an owner that
// reaps it (an event loop's child source), it is killed, with the process
// group it leads when `leadsGroup`, and reaped when this goes: a failure
// between starting a child and watching it leaves no zombie.
class StartedChild {
public:
    StartedChild(pid_t pid, bool leadsGroup) noexcept : pid_(pid), leadsGroup_(leadsGroup) {}
    ~StartedChild();
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    pid_t pid() const noexcept { return pid_; }
    pid_t release() noexcept;

private:
    pid_t pid_;
    bool leadsGroup_;
};

} // namespace sys
