/*
 * Starts the running executable again as a process in its own session, giving it a mode argument
 * and chosen descriptors. The parent first records every step in file actions and attributes, and
 * posix_spawn then carries them out in the child, so a failed preparation starts nothing. Both
 * helper classes release their resources on each return path.
 */
#include "SelfSpawn.hpp"

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace platform {
namespace {

// The file actions and attributes of one posix_spawn call, released on every path.
class SpawnSettings {
public:
    SpawnSettings()
    {
        // Either init may fail alone, so each has its own flag and the destructor destroys only
        // what was set up.
        actionsReady_ = posix_spawn_file_actions_init(&actions_) == 0;
        attributesReady_ = posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSettings()
    {
        if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
        if (attributesReady_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    bool ok() const { return actionsReady_ && attributesReady_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actionsReady_ = false;
    bool attributesReady_ = false;
};

constexpr int firstPassed = 3;

// Copies above every target number, so that no dup2 overwrites a source
// still to be moved.
class HighCopies {
public:
    explicit HighCopies(std::initializer_list<int> passed)
    {
        // Takes the lowest free number from 16 up. For {5, 3}, moving 5 to 3 directly would
        // destroy the source meant for 4. A failed copy stays in the list as -1, which spawnSelf
        // refuses.
        for (int descriptor : passed) copies_.push_back(::fcntl(descriptor, F_DUPFD_CLOEXEC, 16));
    }
    ~HighCopies()
    {
        for (int copy : copies_)
            if (copy >= 0) ::close(copy);
    }
    HighCopies(const HighCopies&) = delete;
    HighCopies& operator=(const HighCopies&) = delete;

    const std::vector<int>& get() const { return copies_; }

private:
    std::vector<int> copies_;
};

} // namespace

bool spawnSelf(const char* mode, std::initializer_list<int> passed, char* const* environment)
{
    SpawnSettings settings;
    if (!settings.ok()) return false;
    posix_spawn_file_actions_t* actions = settings.actions();
    posix_spawnattr_t* attributes = settings.attributes();

    HighCopies copies(passed);
    bool prepared = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                    posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                    posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0) == 0;
    int target = firstPassed;
    // The child runs the actions in the order added. Two descriptors land on 3 and 4 and leave
    // target at 5, so the closefrom after them also closes the high copies.
    for (int copy : copies.get())
        prepared = prepared && copy >= 0 && posix_spawn_file_actions_adddup2(actions, copy, target++) == 0;
    prepared = prepared && posix_spawn_file_actions_addclosefrom_np(actions, target) == 0 &&
               posix_spawn_file_actions_addchdir_np(actions, "/") == 0;

    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    // Blocked and ignored signals survive exec, so both are reset; without their flags the two
    // sets would have no effect.
    prepared = prepared && posix_spawnattr_setsigmask(attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(attributes, &defaults) == 0 &&
               posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF) == 0;
    if (!prepared) return false;

    char self[] = "/proc/self/exe";
    char name[] = "CorvalaneNotificationBroker";
    std::string argument = mode;
    char* arguments[] = {name, argument.data(), nullptr};
    pid_t pid = 0;
    // The pid is dropped: nothing here waits for the child.
    return posix_spawn(&pid, self, actions, attributes, arguments, environment) == 0;
}

} // namespace platform
