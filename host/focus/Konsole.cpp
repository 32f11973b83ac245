#include "Konsole.hpp"

#include "BoundedCommand.hpp"

FocusStep focusKonsoleSession(const TerminalContext::KonsoleSession& session, std::chrono::milliseconds bound)
{
    const CommandResult called = runBounded({"busctl", "--user", "call", session.service, session.window,
                                             "org.kde.konsole.Window", "setCurrentSession", "i",
                                             std::to_string(session.session)},
                                            bound);
    const std::string what = "konsole session " + std::to_string(session.session) + ": ";
    if (!called.succeeded()) return {false, what + called.reason};
    return {true, what + "made the current tab"};
}
