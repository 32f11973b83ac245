#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Where the broker is looked for, given the host's own executable: beside it
// (both sit in bin/ of a build tree), then the installed layout
// <prefix>/bin/corvalane-host -> <prefix>/libexec/corvalane/CorvalaneNotificationBroker.
std::vector<std::filesystem::path> brokerCandidates(const std::filesystem::path& hostExecutable);

// The first candidate for this process (found through /proc/self/exe) that is
// an executable file.
std::optional<std::filesystem::path> locateBroker();

// Why `path` cannot serve as the broker, or nothing when it can.
std::optional<std::string> brokerProblem(const std::filesystem::path& path);

} // namespace host
