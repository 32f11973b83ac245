#pragma once

#include <filesystem>

#include "system/UniqueFd.hpp"

// The directory that holds the socket: created with mode 0700 where missing,
// then opened without following a symbolic link and refused unless it is a
// directory of this user that nobody else may enter. The returned descriptor
// is the directory that was checked; later steps work relative to it, so a
// directory swapped in afterwards is never used. Throws StartupError.
sys::UniqueFd openSocketDirectory(const std::filesystem::path& home, const std::filesystem::path& relativeDirectory);
