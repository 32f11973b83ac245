/*
 * Reaches the agent's Konsole tab over the session bus, using the service, window and session that
 * Konsole put into the environment. readKonsoleSession checks all three and reduces the session
 * path to its number. shown compares that number with the window's current session, and select
 * makes it the current one. The title is asked of the session object itself, whose path is rebuilt
 * from the number.
 */
#include "Konsole.hpp"

#include <charconv>

#include "bus/SessionBusCall.hpp"
#include "host/focus/steps/ValueShapes.hpp"

namespace host {

namespace {

// Konsole's title roles: 0 is the name the user gave, 1 the displayed one.
constexpr int displayedTitle = 1;

} // namespace

std::shared_ptr<const TerminalTab> readKonsoleSession(const EnvironmentLookup& environment)
{
    using namespace value_shapes;
    const std::optional<std::string> service = environment("KONSOLE_DBUS_SERVICE");
    const std::optional<std::string> window = environment("KONSOLE_DBUS_WINDOW");
    const std::optional<std::string> session = environment("KONSOLE_DBUS_SESSION");
    // All three variables are required, because the window object is what shown and select talk
    // to.
    if (!service || !window || !session || !busName(*service) || !objectPath(*window)) return nullptr;
    // "/Sessions/N"
    constexpr std::string_view prefix = "/Sessions/";
    if (!session->starts_with(prefix)) return nullptr;
    const std::string_view number = std::string_view(*session).substr(prefix.size());
    std::uint32_t value = 0;
    // "/Sessions/12" gives 12, while "/Sessions/" and "/Sessions/1x" are refused. Nine digits at
    // most keep the value at or below 999999999, so it fits the signed 32-bit integer that select
    // sends.
    if (!decimal(number, 9) || std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc())
        return nullptr;
    auto tab = std::make_shared<KonsoleSession>();
    tab->service = *service;
    tab->window = *window;
    tab->session = value;
    return tab;
}

std::string KonsoleSession::describe() const
{
    return "konsole session " + std::to_string(session);
}

std::optional<std::string> KonsoleSession::focusKey() const
{
    // Tabs of the same Konsole service share this key, even when they are in different windows.
    return "konsole " + service;
}

std::function<std::optional<std::string>()> KonsoleSession::windowTitle(const sys::Deadline& deadline) const
{
    // The captured copies let the function run after this object is gone, but still under the
    // deadline given here.
    return [service = service, session = session, deadline]() -> std::optional<std::string> {
        const auto title = bus::callOnSessionBus(service, "/Sessions/" + std::to_string(session),
                                                 "org.kde.konsole.Session", "title",
                                                 [](sd_bus_message* m) {
                                                return sd_bus_message_append(m, "i", displayedTitle) >= 0;
                                            },
                                            deadline);
        const char* text = nullptr;
        // `text` belongs to the reply message, so it is copied before the reply goes out of scope.
        if (!title || sd_bus_message_read(title.message.get(), "s", &text) < 0) return std::nullopt;
        return std::string(text);
    };
}

TerminalTab::Shown KonsoleSession::shown(const CompositorWindow&, const sys::Deadline& deadline) const
{
    const std::string what = "konsole session " + std::to_string(session) + ": ";
    const auto current = bus::callOnSessionBus(service, window, "org.kde.konsole.Window", "currentSession", {}, deadline);
    std::int32_t shownSession = -1;
    // Two failures end here: a call that failed carries its own reason, and a reply that is not an
    // integer gets a fixed one. Both leave the answer open instead of claiming that another tab is
    // shown.
    if (!current || sd_bus_message_read(current.message.get(), "i", &shownSession) < 0)
        return {std::nullopt, what + (current ? "its current session could not be read" : current.why), current.cutOff};
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    const bool shown = shownSession >= 0 && static_cast<std::uint32_t>(shownSession) == session;
    return {shown, what + (shown ? "the current tab of its window" : "another tab is current")};
}

std::optional<TabStep> KonsoleSession::select(const sys::Deadline& deadline) const
{
    const std::string what = "konsole session " + std::to_string(session) + ": ";
    TabStep result;
    // Prepared before the switch but asked only when called, so it can tell the title after the
    // tab has changed.
    result.windowTitle = windowTitle(deadline);
    const auto called = bus::callOnSessionBus(service, window, "org.kde.konsole.Window", "setCurrentSession",
                                              [&](sd_bus_message* m) {
                                             // The cast loses nothing for a session from
                                             // readKonsoleSession, thanks to its limit of nine
                                             // digits.
                                             return sd_bus_message_append(m, "i", static_cast<int>(session)) >= 0;
                                         },
                                         deadline);
    // cutOff is passed on so that the caller can tell a Konsole that did not answer from one that
    // refused.
    if (!called) result.step = {false, what + called.why, called.cutOff};
    else result.step = {true, what + "made the current tab"};
    return result;
}

} // namespace host
