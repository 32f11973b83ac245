#pragma once

#include <atomic>
#include <chrono>

#include <sys/types.h>

#include "AgentSight.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/focus/windows/DesktopSession.hpp"
#include "system/Deadline.hpp"

namespace host {

// Whether an agent is in sight as it notifies: a look of its own at the
// desktop's focus. A desktop that did not answer in time is not asked again
// for protocol::timing::sightSilence: meanwhile every notification is shown
// at once. Blocking; from any thread.
class SightCheck {
public:
    // `session` is the host's own; the agent's is used only when the host
    // runs in none (as for a click).
    SightCheck(DesktopSession session, uid_t user) : session_(std::move(session)), user_(user) {}

    // `ownBound`: the deadline is the check's own bound, not an earlier one
    // it was given (a request's answer budget): only then does a peer that
    // did not answer by it count as silent.
    Sight check(const TerminalContext& context, const sys::Deadline& deadline, bool ownBound = true);

    // The session whose focus an agent of `context` is looked for in.
    DesktopSession sessionFor(const TerminalContext& context) const;

private:
    DesktopSession session_;
    uid_t user_;
    std::atomic<sys::Deadline::Clock::rep> silentUntil_{0};
};

} // namespace host
