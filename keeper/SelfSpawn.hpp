#pragma once

#include <initializer_list>

namespace keeper {

// Starts this executable again (/proc/self/exe, even if its file was replaced)
// with `mode` as its one argument: in a session of its own, working directory
// /, standard streams on /dev/null, default signal dispositions, and no
// descriptor but `passed`, which become 3, 4, ... in order. No shell.
bool spawnSelf(const char* mode, std::initializer_list<int> passed, char* const* environment);

} // namespace keeper
