/*
 * Asks the notification keeper, on a worker, to withdraw a notification, and hands the outcome
 * back to the event loop, where the registry and the log are touched. A keeper that cannot be
 * asked, work that failed and a full queue all take the same retry path, which calls withdraw
 * again with the next attempt number. Only the end of such a chain is logged.
 */
#include "Withdrawal.hpp"

#include <optional>

#include "host/HostLimits.hpp"
#include "keeper/Client.hpp"
#include "protocol/Timing.hpp"

namespace host {

Withdrawal::Withdrawal(sys::EventLoop& loop, EventLog& log, NotificationRegistry& registry)
    : log_(log), registry_(registry), back_(loop), worker_(limits::maximumConnections)
{
}

void Withdrawal::withdraw(const std::string& notificationID, const std::string& why, int attempt)
{
    const auto report = [this, notificationID, why, attempt](bool done, const std::string& result) {
        const std::string tries = attempt > 1 ? " (attempt " + std::to_string(attempt) + ")" : "";
        LogEvent event("withdraw", done ? "done" : "not_done", why + "; " + result + tries);
        event.notificationID = notificationID;
        log_.write(event);
    };
    // A keeper that is busy or briefly unreachable is asked again, a few
    // times, each after twice as long: the notification would otherwise stay.
    const auto retry = [this, report, notificationID, why, attempt](const std::string& result) {
        // The first try counts too, so the last permitted attempt logs "not_done" and arms no
        // further timer.
        if (attempt >= limits::withdrawAttempts) return report(false, result);
        // Attempt 1 waits one base delay, attempt 2 two, attempt 3 four.
        back_.after(protocol::timing::keeperWithdrawRetry * (1 << (attempt - 1)),
                    [this, notificationID, why, attempt] { withdraw(notificationID, why, attempt + 1); });
    };
    const bool taken = worker_.post(
        [this, report, retry, notificationID] {
            const std::optional<std::size_t> withdrawn =
                keeper::withdrawThroughKeeper(notificationID, protocol::timing::keeperWithdrawLimit);
            back_([this, report, retry, notificationID, withdrawn] {
                // An empty result means no answer; a count of 0 is an answer and ends as "done".
                if (!withdrawn) return retry("the notification keeper could not be asked");
                // No longer shown, it cannot be clicked: an "activate" for it is forged.
                registry_.forget(notificationID);
                report(true, std::to_string(*withdrawn) + " withdrawn");
            });
        },
        [this, retry](const char*, const char* what) {
            back_([retry, result = std::string("asking the keeper failed: ") + what] { retry(result); });
        });
    if (!taken) retry("too many withdrawals waiting");
}

} // namespace host
