/*
 * Starts a keeper process for one notification and talks to it over a socket pair.
 * presentThroughKeeper makes the pair, and spawnKeeper runs this same executable with one end as
 * its channel. The broker then sends the request, waits for the verdict and acknowledges a shown
 * notification. Failures of these steps come back as a NotificationError.
 */
#include "KeeperLauncher.hpp"

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FileHandle.hpp"
#include "KeeperChannel.hpp"

extern char** environ;

namespace platform {
namespace {

// The file actions and attributes of one posix_spawn call, released on every path.
class SpawnSettings {
public:
    // Each initialisation has its own flag, so the destructor destroys just what was set up; ok
    // must hold before the actions or attributes are used.
    SpawnSettings()
    {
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

// The keeper holds nothing of ours: no pipe of the host, no working
// directory, no inherited signal dispositions; only its channel.
bool spawnKeeper(int channel)
{
    SpawnSettings settings;
    if (!settings.ok()) return false;
    posix_spawn_file_actions_t* actions = settings.actions();
    posix_spawnattr_t* attributes = settings.attributes();

    // The child performs these in the order added. The dup2 must come before the closefrom, which
    // closes every descriptor above the channel's fixed number, the original included when it lies
    // there. The duplicate also lacks the close-on-exec flag the pair was made with, so it
    // survives the exec.
    bool prepared = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                    posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                    posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                    posix_spawn_file_actions_adddup2(actions, channel, keeper::channelDescriptor) == 0 &&
                    posix_spawn_file_actions_addclosefrom_np(actions, keeper::channelDescriptor + 1) == 0 &&
                    posix_spawn_file_actions_addchdir_np(actions, "/") == 0;

    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    // The mask and the default set take effect only through their flags; SETSID gives the keeper a
    // session of its own, apart from the broker's terminal.
    prepared = prepared && posix_spawnattr_setsigmask(attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(attributes, &defaults) == 0 &&
               posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF) == 0;
    if (!prepared) return false;

    // The running executable itself, even if its file was replaced meanwhile.
    char self[] = "/proc/self/exe";
    char name[] = "CorvalaneNotificationBroker";
    // The argument array wants writable char pointers, so the constant is copied into a string
    // that lives until the spawn returns.
    std::string mode = keeper::modeArgument;
    char* arguments[] = {name, mode.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, self, actions, attributes, arguments, environ) == 0;
}

} // namespace

std::optional<NotificationError> presentThroughKeeper(const NotificationRequest& request)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return NotificationError{"socketpair failed"};
    FileHandle channel(ends[0], true);
    {
        // The end of this block closes the broker's copy of the keeper's end. With that copy open,
        // a read would not see end of stream when the keeper exits and would wait out the time
        // limit instead.
        FileHandle keeperEnd(ends[1], true);
        if (!spawnKeeper(keeperEnd.descriptor())) return NotificationError{"cannot start the notification keeper"};
    }

    keeper::limitChannel(channel.descriptor(), keeperAnswerTimeout);

    try {
        CorvalaneProtocol::writeFrame(keeper::encodeRequest(request), channel);
        const std::optional<Message> answer = CorvalaneProtocol::readFrame(channel);
        if (!answer) return NotificationError{"the notification keeper ended without answering"};
        const keeper::Answer verdict = keeper::decodeAnswer(*answer);
        if (const auto* error = std::get_if<NotificationError>(&verdict)) return *error;
        // Failing to send this byte also ends in the catch, so success is returned only once the
        // acknowledgement is written.
        const std::uint8_t acknowledgement[] = {keeper::acknowledgement};
        channel.write(acknowledgement);
        return std::nullopt;
    } catch (...) {
        // Includes the time limit: the keeper sees the channel close and
        // withdraws a notification it may still show.
        return NotificationError{"no answer from the notification keeper"};
    }
}

} // namespace platform
