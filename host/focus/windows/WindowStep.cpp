/*
 * Passes the window step and its status check to the session's desktop, and answers for itself
 * when there is no session. It also finds the shipped script from the running program's own path.
 */
#include "WindowStep.hpp"

#include <system_error>

#include "Desktop.hpp"

namespace host {

#ifndef CORVALANE_KWIN_SCRIPT_FROM_HOST
#error "CORVALANE_KWIN_SCRIPT_FROM_HOST (the installed KWin script, relative to the host's directory) must be defined"
#endif

WindowStepResult bringWindowForward(const DesktopSession& session, const WindowRequest& request,
                                    const WindowStepFiles& files, const sys::Deadline& deadline)
{
    // Must come first, as the next line follows the session's desktop pointer.
    if (!session) return {{false, "window: the host runs in no graphical session"}, {}};
    return session.desktop->bringForward(session, request, files, deadline);
}

WindowStepStatus windowStepStatus(const DesktopSession& session, const WindowStepFiles& files,
                                  const sys::Deadline& deadline)
{
    WindowStepStatus status;
    if (session) {
        status = session.desktop->status(session, files, deadline);
    } else {
        status.detail = "the host runs in no graphical session";
        status.advice = "run the host in the graphical session, e.g. as its systemd user unit";
    }
    // Set last because the desktop's status replaces the whole struct, which would wipe an earlier
    // name.
    status.step = std::string(session.name());
    return status;
}

WindowStepStatus thisSessionsWindowStep(const sys::Deadline& deadline)
{
    return windowStepStatus(desktopSession(processEnvironment()), installedWindowStepFiles(), deadline);
}

WindowStepFiles installedWindowStepFiles()
{
    std::error_code error;
    // The error code form gives an empty path on failure instead of throwing.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // For example, /usr/bin joined with ../share/a becomes /usr/share/a, worked out on the text
    // alone without touching the disk.
    return {(self.parent_path() / CORVALANE_KWIN_SCRIPT_FROM_HOST).lexically_normal()};
}

WindowStepResult terminalProcessUnknown(std::string_view step)
{
    return {{false, std::string(step) + ": the agent's terminal process is not known"}, {}};
}

} // namespace host
