/*
 * Queues each click under a key for its terminal and works through it on one of the queue's
 * threads. There the tmux pane is switched first, which decides whose terminal is raised; then
 * that terminal's tabs are selected, and last its window is brought forward, helped by the title a
 * tab step may have given. The steps share the click's deadline, and each reports for itself, so
 * one click can give several reports.
 */
#include "TerminalFocus.hpp"

#include "Tmux.hpp"
#include "host/agent/AgentProcess.hpp"
#include "protocol/Timing.hpp"

namespace host {

// With 4 running and 8 waiting, 13 clicks for 13 terminals, none finished meanwhile, leave the
// last one dropped.
TerminalFocus::TerminalFocus(Report report, DesktopSession session, WindowStepFiles files, uid_t user)
    : report_(std::move(report)), session_(std::move(session)), files_(std::move(files)), user_(user),
      queue_(mostRunning, mostWaiting, protocol::timing::focusClickBound)
{
}

void TerminalFocus::bringForward(std::string notificationID, TerminalContext context, std::string activationToken)
{
    // Taken before the context is moved into the work below, which would leave nothing to make the
    // key from.
    std::string terminal = focusTerminalKey(context);
    queue_.post(
        std::move(terminal),
        [this, notificationID, context = std::move(context),
         activationToken = std::move(activationToken)](const sys::Deadline& deadline) {
            serve(notificationID, context, activationToken, deadline);
        },
        [this, notificationID](const std::string& why) { report_(notificationID, {false, why}); });
}

void TerminalFocus::serve(const std::string& notificationID, const TerminalContext& context,
                          const std::string& activationToken, const sys::Deadline& deadline)
{
    const auto report = [&](const FocusStep& step) { report_(notificationID, step); };

    // The tab or pane first: raising a window that shows another tab helps nobody.
    TerminalContext windowContext = context;
    if (context.tmux) {
        const FocusStep pane = focusTmuxPane(*context.tmux, deadline);
        report(pane);
        if (pane.cutOff) {
            report({false, "window: not tried: the tmux server did not answer"});
            return;
        }
        // The window to raise is the terminal of the client that shows the pane.
        if (const std::optional<pid_t> client = tmuxClientShowing(*context.tmux, deadline)) {
            // Asked after the pane was switched, since the switch may be what makes a client show
            // it. If no client is found or its process cannot be read, the agent's own context
            // stays in use.
            if (const std::optional<AgentProcess> process = readAgentProcess("/proc", *client, user_)) {
                windowContext = terminalContext(*process);
                if (!windowContext.desktop) windowContext.desktop = context.desktop;
            }
        }
    }
    std::function<std::optional<std::string>()> windowTitle;
    const auto tab = [&](TabStep done) {
        report(done.step);
        // A terminal that did not answer is asked nothing more.
        if (!done.step.cutOff && done.windowTitle) windowTitle = std::move(done.windowTitle);
    };
    for (const auto& terminalTab : windowContext.tabs)
        if (std::optional<TabStep> done = terminalTab->select(deadline)) tab(std::move(*done));

    // Then the window, with the step of the host's session.
    DesktopSession session = session_;
    if (!session && windowContext.desktop) session = *windowContext.desktop;
    WindowRequest request;
    if (windowContext.emulator) request.terminal = WindowTarget{windowContext.emulator->pid, windowTitle};
    request.x11Window = windowContext.x11Window;
    request.activationToken = activationToken;
    WindowStepResult window = bringWindowForward(session, request, files_, deadline);
    // Several workers can get here at once: the exchange lets one of them see false. It is reached
    // only when there is advice, so a step without any does not use up the one chance.
    if (window.advice && !advised_.exchange(true)) window.step.detail += "; " + *window.advice;
    report(window.step);
}

// Goes from tmux to the bare X11 window and takes the first that applies. Two panes on one tmux
// socket share a key, so their clicks take turns. The word in front keeps kinds apart: process 42
// and X11 window 42 give "terminal 42" and "x11 window 42". Clicks with nothing known all share
// the last key.
std::string focusTerminalKey(const TerminalContext& context)
{
    if (context.tmux) return "tmux " + context.tmux->socket;
    for (const auto& tab : context.tabs)
        if (std::optional<std::string> key = tab->focusKey()) return std::move(*key);
    if (context.emulator) return "terminal " + std::to_string(context.emulator->pid);
    if (context.x11Window) return "x11 window " + std::to_string(*context.x11Window);
    return "unknown terminal";
}

} // namespace host
