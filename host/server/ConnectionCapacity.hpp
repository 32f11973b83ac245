#pragma once

#include <cstddef>

namespace host {

// How many clients the host can hold at once: the descriptor limit is raised
// as far as that needs (within the hard limit), and what it allows beyond
// limits::reservedDescriptors, at most limits::maximumConnections.
std::size_t connectionCapacity();

} // namespace host
