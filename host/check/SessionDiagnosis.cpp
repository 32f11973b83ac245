/*
 * Finds a sentence for a bare failure by asking in order of precision: the keeper's record for
 * that notification, then the notification server, then the keeper's directory. A failed
 * authorization has no notification to ask about and goes straight to the last two, whose answer
 * is shared for a short time under a mutex.
 */
#include "SessionDiagnosis.hpp"

#include "bus/ServerProbe.hpp"
#include "keeper/Inquiry.hpp"
#include "keeper/KeeperPlace.hpp"
#include "protocol/Timing.hpp"

namespace host {

namespace {

constexpr std::chrono::seconds reuse{2};

} // namespace

std::string SessionDiagnosis::presentFailed(const std::string& notificationID)
{
    if (const auto refusal = keeper::keeperRefusal(notificationID, protocol::timing::keeperWithdrawLimit)) {
        // The bus's own answer when nobody owns the name and nothing can start it.
        if (refusal->starts_with("org.freedesktop.DBus.Error.ServiceUnknown"))
            return "no notification server on the session bus (" + *refusal + ")";
        return "the notification keeper was refused: " + *refusal;
    }
    return session();
}

std::string SessionDiagnosis::notAuthorized()
{
    return session();
}

std::string SessionDiagnosis::session()
{
    // Held through the probe: a caller that arrives meanwhile waits, then takes the stored reason
    // if that look began less than 2 s before.
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (recent_ && now - recent_->first < reuse) return recent_->second;
    std::string reason;
    const bus::ServerProbe probe =
        bus::probeNotificationServer(protocol::timing::serverReplyTimeout, protocol::timing::serverReplyTimeout);
    // The last branch reads probe.identity, which relies on serverProblem having found nothing.
    if (const auto problem = bus::serverProblem(probe)) reason = *problem;
    else if (!keeper::sessionKeeperPlace())
        reason = "no private directory for the notification keeper ($XDG_RUNTIME_DIR/corvalane or "
                 "/tmp/corvalane-UID: a directory of this user, mode 0700)";
    else
        reason = "the broker said nothing more; the session bus and the notification server (" +
                 probe.identity->name + ") answer now, so it was probably slow";
    recent_.emplace(now, reason);
    return reason;
}

} // namespace host
