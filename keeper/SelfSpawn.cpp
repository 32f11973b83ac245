/*
 * Launches the running executable a second time, detached from the caller, and reports a failed
 * launch as false.
 */
#include "SelfSpawn.hpp"

#include <string>
#include <system_error>

#include "system/Spawn.hpp"

namespace keeper {

bool spawnSelf(const char* mode, std::initializer_list<int> passed, char* const* environment)
{
    sys::SpawnOptions options;
    options.input = sys::SpawnOptions::nullDevice;
    options.output = sys::SpawnOptions::nullDevice;
    options.error = sys::SpawnOptions::nullDevice;
    options.passed = passed;
    options.closeOthers = true;
    options.directory = "/";
    options.group = sys::SpawnOptions::Group::ownSession;

    // The argument vector takes non-const pointers, so the name and mode sit in writable locals
    // that live until the spawn call returns.
    char self[] = "/proc/self/exe";
    char name[] = "CorvalaneNotificationBroker";
    std::string argument = mode;
    char* arguments[] = {name, argument.data(), nullptr};
    try {
        (void)sys::spawn(self, arguments, environment, options);
        return true;
    } catch (const std::system_error&) {
        // Other exceptions, such as std::bad_alloc, still reach the caller.
        return false;
    }
}

} // namespace keeper
