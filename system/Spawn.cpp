/*
 * Starts child processes through posix_spawn and cleans up those that no owner took over. spawn()
 * first records the standard streams, then the passed descriptors, the closing of the rest and the
 * directory; the child carries these actions out in that order before it runs the program. Signal
 * and group settings travel in the attributes. StartedChild then holds the pid until release()
 * hands it on, or kills and reaps the child.
 */
#include "Spawn.hpp"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include "UniqueFd.hpp"

namespace sys {
namespace {

// The posix_spawn family returns its error number and does not set errno, so the result is passed
// in here.
void check(int error, const char* what)
{
    if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// The file actions and attributes of one posix_spawn call, released on every path.
class SpawnSettings {
public:
    SpawnSettings()
    {
        check(::posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
        // A constructor that throws gets no destructor call, so the file actions set up above are
        // released by hand before check() throws.
        if (const int error = ::posix_spawnattr_init(&attributes_); error != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            check(error, "posix_spawnattr_init");
        }
    }
    ~SpawnSettings()
    {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    // A copy would destroy the same settings twice.
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t* actions() noexcept { return &actions_; }
    posix_spawnattr_t* attributes() noexcept { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

constexpr int firstPassed = 3;
// Copies of passed descriptors go above every target number, so that no
// dup2 overwrites a source still to be moved.
constexpr int aboveTargets = 16;

void setStream(posix_spawn_file_actions_t* actions, int source, int target)
{
    if (source == SpawnOptions::inherited) return;
    if (source == SpawnOptions::nullDevice)
        check(::posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                                 0),
              "posix_spawn_file_actions_addopen");
    else
        // dup2 clears close-on-exec on the copy; every other descriptor of
        // ours is close-on-exec and stays behind.
        check(::posix_spawn_file_actions_adddup2(actions, source, target), "posix_spawn_file_actions_adddup2");
}

} // namespace

pid_t spawn(const char* program, char* const* arguments, char* const* environment, const SpawnOptions& options)
{
    SpawnSettings settings;
    posix_spawn_file_actions_t* actions = settings.actions();
    posix_spawnattr_t* attributes = settings.attributes();

    setStream(actions, options.input, STDIN_FILENO);
    setStream(actions, options.output, STDOUT_FILENO);
    setStream(actions, options.error, STDERR_FILENO);

    // The file actions store only descriptor numbers, so the copies must stay open until
    // posix_spawn has returned.
    std::vector<UniqueFd> copies;
    int target = firstPassed;
    for (int descriptor : options.passed) {
        // With 7 and 3 passed, and 16 and 17 free, the copies are 16 and 17 and become 3 and 4.
        // Moving 7 straight to 3 would overwrite the second source.
        copies.emplace_back(::fcntl(descriptor, F_DUPFD_CLOEXEC, aboveTargets));
        if (!copies.back()) throw std::system_error(errno, std::generic_category(), "fcntl F_DUPFD_CLOEXEC");
        check(::posix_spawn_file_actions_adddup2(actions, copies.back().get(), target++),
              "posix_spawn_file_actions_adddup2");
    }
    // `target` is now one past the last passed descriptor, so with two passed the child closes
    // from 5 up, the copies included. It must come after the dup2 actions that read those copies.
    if (options.closeOthers)
        check(::posix_spawn_file_actions_addclosefrom_np(actions, target), "posix_spawn_file_actions_addclosefrom_np");
    if (options.directory != nullptr)
        check(::posix_spawn_file_actions_addchdir_np(actions, options.directory), "posix_spawn_file_actions_addchdir_np");

    // An exec keeps the signal mask and leaves ignored signals ignored, so both are reset
    // explicitly.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    check(::posix_spawnattr_setsigmask(attributes, &none), "posix_spawnattr_setsigmask");
    check(::posix_spawnattr_setsigdefault(attributes, &defaults), "posix_spawnattr_setsigdefault");
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.group == SpawnOptions::Group::ownGroup) {
        // Group 0 makes the child the leader of a new group numbered by its own pid.
        check(::posix_spawnattr_setpgroup(attributes, 0), "posix_spawnattr_setpgroup");
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // A new session brings a new group with it, so no group is set here.
    if (options.group == SpawnOptions::Group::ownSession) flags |= POSIX_SPAWN_SETSID;
    check(::posix_spawnattr_setflags(attributes, flags), "posix_spawnattr_setflags");

    pid_t pid = -1;
    const int error = options.searchPath ? ::posix_spawnp(&pid, program, actions, attributes, arguments, environment)
                                         : ::posix_spawn(&pid, program, actions, attributes, arguments, environment);
    check(error, program);
    return pid;
}

StartedChild::~StartedChild()
{
    // After release() the pid is -1, and kill() with -1 would signal every process we may signal.
    if (pid_ <= 0) return;
    // Until the wait below reaps the child its pid cannot be reused, so both kills reach the right
    // target.
    if (leadsGroup_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Killed, it ends at once: the wait is short.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The caller must reap the child from here on; the destructor then does nothing.
pid_t StartedChild::release() noexcept
{
    const pid_t pid = pid_;
    pid_ = -1;
    return pid;
}

} // namespace sys
