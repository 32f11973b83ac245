#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "system/UniqueFd.hpp"

namespace host {

// The directory that holds the socket: created with mode 0700 where missing,
// then opened without following a symbolic link and refused unless it is a
// directory of this user that nobody else may enter. The returned descriptor
// is the directory that was checked; later steps work relative to it, so a
// directory swapped in afterwards is never used. Throws StartupError.
sys::UniqueFd openSocketDirectory(const std::filesystem::path& home, const std::filesystem::path& relativeDirectory);

// Why the home directory in use is not $HOME (unset or relative, so the user
// database's was taken), or nothing when it is.
std::optional<std::string> homeProblem(const std::string& home);

} // namespace host
