/*
 * Withdraws a shown notification once the user reaches its agent without a click. shown() makes
 * the watch on first use; its reports are posted to the loop, where the registry decides whether
 * the withdrawal still applies.
 */
#include "Arrivals.hpp"

#include "host/focus/windows/Desktop.hpp"

namespace host {

Arrivals::Arrivals(sys::EventLoop& loop, EventLog& log, NotificationRegistry& registry, Withdrawal& withdrawal,
                   DesktopSession session, uid_t user, bool enabled)
    : log_(log), registry_(registry), withdrawal_(withdrawal), session_(std::move(session)), user_(user),
      enabled_(enabled), back_(loop)
{
}

void Arrivals::shown(const std::string& notificationID, const std::string& runtimeID, const TerminalContext& context,
                     bool seenNow)
{
    if (!enabled_ || !session_ || session_.desktop->openFocus == nullptr) return;
    if (!watch_)
        watch_ = std::make_unique<ArrivalWatch>(
            session_, user_,
            [this](const std::string& id, const Sight& sight) {
                back_([this, id, detail = sight.detail] {
                    // Clicked or replaced meanwhile: not ours to withdraw any more.
                    if (!registry_.runtimeOf(id)) return;
                    withdrawal_.withdraw(id, "the user reached the agent: " + detail);
                });
            },
            [this](const char* where, const char* what) {
                // Joined into a string before posting, since the two pointers may not outlive this
                // call.
                back_([this, failure = std::string(where) + " failed: " + what] {
                    log_.write(LogEvent("withdraw", "not_done", failure + "; it goes on in a moment"));
                });
            });
    watch_->hold(notificationID, runtimeID, context, seenNow);
}

void Arrivals::enable(bool enabled)
{
    enabled_ = enabled;
    // The watch itself stays for a later enable(true), but notifications shown while it was off
    // are not taken up then.
    if (!enabled && watch_) watch_->releaseAll();
}

void Arrivals::clicked(const std::string& notificationID)
{
    if (watch_) watch_->release(notificationID);
}

void Arrivals::replaced(const std::string& runtimeID)
{
    if (watch_) watch_->releaseRuntime(runtimeID);
}

} // namespace host
