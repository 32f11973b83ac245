/*
 * Selects a Konsole session with one D-Bus call and hands back a second call, for the session's
 * title, to be made later if a caller wants it. Both calls share the click's deadline, and the
 * title function is returned even when the selection fails.
 */
#include "Konsole.hpp"

#include "FocusBus.hpp"

namespace {

// Konsole's title roles: 0 is the name the user gave, 1 the displayed one.
constexpr int displayedTitle = 1;

} // namespace

TabStep focusKonsoleSession(const TerminalContext::KonsoleSession& session, const sys::Deadline& deadline)
{
    const std::string what = "konsole session " + std::to_string(session.session) + ": ";
    TabStep result;
    result.windowTitle = [session, deadline]() -> std::optional<std::string> {
        const auto title = callOnSessionBus(session.service, "/Sessions/" + std::to_string(session.session),
                                            "org.kde.konsole.Session", "title",
                                            [](sd_bus_message* m) {
                                                return sd_bus_message_append(m, "i", displayedTitle) >= 0;
                                            },
                                            deadline);
        // The string read from a message belongs to that message, so it is copied before `title`
        // goes out of scope.
        const char* text = nullptr;
        if (!title || sd_bus_message_read(title.message.get(), "s", &text) < 0) return std::nullopt;
        return std::string(text);
    };
    const auto called = callOnSessionBus(session.service, session.window, "org.kde.konsole.Window",
                                         "setCurrentSession",
                                         [&](sd_bus_message* m) {
                                             // "i" takes an int from variadic arguments, where
                                             // nothing converts a wider or unsigned type, hence
                                             // the cast.
                                             return sd_bus_message_append(m, "i", static_cast<int>(session.session)) >= 0;
                                         },
                                         deadline);
    if (!called) result.step = {false, what + called.why, called.cutOff};
    else result.step = {true, what + "made the current tab"};
    return result;
}
