#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "system/Deadline.hpp"

namespace host {

// Whether the user is away from the graphical session although a window has
// the focus: the session is locked or idle (logind's LockedHint, IdleHint of
// the user's display session), or the desktop's screensaver is active.
struct SessionPresence {
    enum class State { present, away, unknown } state = State::present;
    std::string detail; // why away, or why it could not be told
};

// A session without a login manager or a screensaver service tells nothing
// of a lock, and counts as present; one that does not answer in time is
// unknown.
SessionPresence sessionPresence(uid_t user, const sys::Deadline& deadline);

} // namespace host
