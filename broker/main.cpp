#include <csignal>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <malloc.h>

#include "CorvalaneNotificationBroker.hpp"
#include "keeper/Entries.hpp"
#include "keeper/KeeperProcess.hpp"
#include "platform/LinuxPlatform.hpp"

// One executable, three programs, told apart by the one argument.
int main(int argc, char** argv)
{
    // A reader that went away must not kill us mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    // Nothing is ever written to standard error, not even by a dying runtime.
    std::set_terminate([] { std::_Exit(1); });
    // One heap for every thread: a worker allocates a little, and a heap of
    // its own would be mapped at its first allocation (one that may not fit
    // where memory is short, while the main thread's heap has room).
    (void)::mallopt(M_ARENA_MAX, 1);

    const std::string_view mode = argc == 2 ? argv[1] : "";
    // The session's notification keeper, started by a broker that found none.
    if (mode == keeper::keeperMode) keeper::keepNotifications();
    // A broker for a click, started by the keeper with the click on descriptor 3.
    if (mode == keeper::clickMode) {
        std::optional<protocol::keeper::ClickResponse> click = keeper::receiveClick();
        if (!click) return 0;
        platform::LinuxPlatform platform(std::move(*click));
        return broker::CorvalaneNotificationBroker::main(platform.services());
    }
    // The broker the host starts, with one command on standard input.
    platform::LinuxPlatform platform;
    return broker::CorvalaneNotificationBroker::main(platform.services());
}
