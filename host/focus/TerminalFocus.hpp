#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <sys/types.h>

#include "FocusQueue.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/focus/steps/FocusStep.hpp"
#include "host/focus/windows/DesktopSession.hpp"
#include "host/focus/windows/WindowStep.hpp"

namespace host {

// Brings an agent's terminal forward after a click, tab first, then window,
// on worker threads of its own: the host's loop never waits on a terminal,
// and a terminal or compositor that does not answer holds up no other click
// and not the host's end. Each step is reported once, through `report`, from
// a worker; all of a click's steps share one deadline.
class TerminalFocus {
public:
    using Report = std::function<void(const std::string& notificationID, const FocusStep& step)>;

    // `session` is the host's own graphical session: its window step is the
    // one used (a tmux server can carry stale values); the agent's is used
    // only when the host runs in none.
    TerminalFocus(Report report, DesktopSession session, WindowStepFiles files, uid_t user);
    TerminalFocus(const TerminalFocus&) = delete;
    TerminalFocus& operator=(const TerminalFocus&) = delete;

    void bringForward(std::string notificationID, TerminalContext context, std::string activationToken = {});

    static constexpr std::size_t mostRunning = 4;
    static constexpr std::size_t mostWaiting = 8;

private:
    void serve(const std::string& notificationID, const TerminalContext& context, const std::string& activationToken,
               const sys::Deadline& deadline);

    Report report_;
    DesktopSession session_;
    WindowStepFiles files_;
    uid_t user_;
    // What a window step asks of the user is said once per host.
    std::atomic<bool> advised_{false};
    // Last: destroyed first, while what its work uses still exists.
    FocusQueue queue_;
};

// The terminal a click is for, as FocusQueue keys it: one click per terminal
// is worked on at a time.
std::string focusTerminalKey(const TerminalContext& context);

} // namespace host
