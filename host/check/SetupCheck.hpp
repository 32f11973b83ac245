#pragma once

#include <filesystem>
#include <optional>

namespace host {

// corvalane-host --check: looks at everything a notification and its click
// need in this session, says in words what is wrong and how to fix it, and
// returns the exit status: 0 when notifications can be shown, 1 when not.
// With `test` it also sends one notification through the running host, as
// an agent in this terminal would, and waits for its click. With `json` the
// report is one JSON document on standard output.
int runSetupCheck(bool test, bool json, const std::optional<std::filesystem::path>& broker);

} // namespace host
