/*
 * Answers whether an agent's terminal is in sight by opening a focus source for the desktop,
 * taking one look and handing it to agentInSight. A desktop that let the full time pass is
 * remembered in silentUntil_, which later checks consult before they open anything.
 */
#include "SightCheck.hpp"

#include "host/focus/windows/Desktop.hpp"
#include "protocol/Timing.hpp"

namespace host {

DesktopSession SightCheck::sessionFor(const TerminalContext& context) const
{
    if (!session_ && context.desktop) return *context.desktop;
    return session_;
}

Sight SightCheck::check(const TerminalContext& context, const sys::Deadline& deadline, bool ownBound)
{
    const DesktopSession session = sessionFor(context);
    if (!session || session.desktop->openFocus == nullptr)
        return {false, SightLevel::none, std::string(session.name()) + ": the desktop does not tell where the focus is"};
    const auto now = sys::Deadline::Clock::now();
    // silentUntil_ is a tick count of the same clock, kept as a plain number so that threads can
    // share it atomically.
    if (now.time_since_epoch().count() < silentUntil_.load())
        return {false, SightLevel::none, std::string(session.name()) + ": not asked, it did not answer a moment ago"};
    std::string why;
    std::unique_ptr<FocusSource> source = session.desktop->openFocus(session, deadline, deadline.stop, why);
    Sight sight;
    if (!source) {
        sight = {false, SightLevel::none, why, deadline.over()};
    } else {
        auto look = source->look(deadline);
        if (const std::string* failure = std::get_if<std::string>(&look))
            sight = {false, SightLevel::none, *failure, deadline.over()};
        else
            sight = agentInSight(context, *source, std::get<FocusLook>(look), user_, deadline);
    }
    // The silence runs from a fresh clock reading, since `now` was taken before the look used up
    // its time. A stop request or a caller's shorter deadline says nothing about the desktop and
    // starts no silence.
    if (sight.cutOff && ownBound && !deadline.stopped())
        silentUntil_ = (sys::Deadline::Clock::now() + protocol::timing::sightSilence).time_since_epoch().count();
    return sight;
}

} // namespace host
