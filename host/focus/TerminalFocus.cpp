#include "TerminalFocus.hpp"

#include "AgentProcess.hpp"
#include "GnomeTerminal.hpp"
#include "Kitty.hpp"
#include "Konsole.hpp"
#include "Tmux.hpp"
#include "X11Window.hpp"
#include "protocol/Timing.hpp"

TerminalFocus::TerminalFocus(Report report, std::string hostDisplay, uid_t user)
    : report_(std::move(report)), hostDisplay_(std::move(hostDisplay)), user_(user), worker_(mostWaiting)
{
}

void TerminalFocus::bringForward(std::string notificationID, TerminalContext context)
{
    const bool taken = worker_.post([this, notificationID, context = std::move(context)] {
        serve(notificationID, context);
    });
    // Clicks come at a human pace; a flood is not the user.
    if (!taken) report_(notificationID, {false, "too many clicks waiting; this one is not acted on"});
}

void TerminalFocus::serve(const std::string& notificationID, const TerminalContext& context)
{
    const auto report = [&](const FocusStep& step) { report_(notificationID, step); };

    // The tab or pane first: raising a window that shows another tab helps nobody.
    TerminalContext windowContext = context;
    if (context.tmux) {
        report(focusTmuxPane(*context.tmux, timing::focusStepBound));
        // The window to raise is the terminal of the client that shows the pane.
        if (const std::optional<pid_t> client = tmuxClientShowing(*context.tmux, timing::focusStepBound)) {
            if (const std::optional<AgentProcess> process = readAgentProcess("/proc", *client, user_)) {
                windowContext = terminalContext(*process);
                if (!windowContext.x11Display) windowContext.x11Display = context.x11Display;
            }
        }
    }
    if (windowContext.konsole) report(focusKonsoleSession(*windowContext.konsole, timing::focusStepBound));
    if (windowContext.kitty) report(focusKittyWindow(*windowContext.kitty, timing::focusStepBound));
    if (windowContext.gnomeTerminal)
        report(focusGnomeTerminalScreen(*windowContext.gnomeTerminal, timing::focusStepBound));

    // Then the window.
    const std::string display = windowContext.x11Display.value_or(hostDisplay_);
    std::optional<pid_t> emulator;
    if (windowContext.emulator) emulator = windowContext.emulator->pid;
    if (!display.empty() && (windowContext.x11Window || emulator)) {
        report(activateX11Window(display, windowContext.x11Window, emulator, timing::focusStepBound));
    } else if (windowContext.waylandDisplay) {
        report({false, "wayland: a window of another application cannot be raised from here; the terminal gets the "
                       "click's activation from the broker"});
    } else {
        report({false, "window: neither an X11 window nor a terminal process is known for the agent"});
    }
}
