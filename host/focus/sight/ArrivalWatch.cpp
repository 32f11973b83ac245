/*
 * Keeps a map of held notifications and a thread that compares them with the desktop's focus.
 * run() sleeps while the map is empty, then lets follow() open a focus source and alternate
 * between a pass over the map and a wait for the next change. Callers change the map under the
 * mutex, while the blocking looks and the arrival callback run without it. Two signals cut waits
 * short: stop_ ends everything, wake_ just the present wait on the source.
 */
#include "ArrivalWatch.hpp"

#include <algorithm>
#include <vector>

#include "host/focus/windows/Desktop.hpp"
#include "protocol/Timing.hpp"

namespace host {

namespace {

using Clock = sys::Deadline::Clock;

} // namespace

// wake_ is made before the thread starts, as hold() and the destructor raise it even if follow()
// has not yet run.
ArrivalWatch::ArrivalWatch(DesktopSession session, uid_t user, Arrived arrived, sys::FailureReport failed)
    : session_(std::move(session)), user_(user), arrived_(std::move(arrived)), failed_(std::move(failed)),
      wake_(std::make_shared<sys::StopSignal>()), thread_([this] { run(); })
{
}

ArrivalWatch::~ArrivalWatch()
{
    {
        // Under the lock, follow() either sees stopping_ and returns, or has already put its
        // signal in wake_, where it is raised here.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_->raise();
    }
    stop_.raise();
    changed_.notify_all();
    thread_.join();
}

void ArrivalWatch::wake()
{
    wake_->raise();
    changed_.notify_all();
}

void ArrivalWatch::hold(const std::string& notificationID, const std::string& runtimeID, TerminalContext context,
                        bool seenNow)
{
    // follow() calls openFocus unchecked and relies on this: without a way to open a source
    // nothing enters the map, and the thread stays asleep.
    if (!session_ || session_.desktop->openFocus == nullptr) return;
    const std::lock_guard lock(mutex_);
    if (held_.size() >= mostHeld) {
        const auto oldest = std::min_element(held_.begin(), held_.end(),
                                             [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
        held_.erase(oldest);
    }
    // Holding an id again replaces its entry and gives it a new order number, so it counts as the
    // newest when room is needed.
    held_[notificationID] = Held{runtimeID, std::move(context), seenNow, ++holds_};
    wake();
}

void ArrivalWatch::release(const std::string& notificationID)
{
    const std::lock_guard lock(mutex_);
    held_.erase(notificationID);
}

void ArrivalWatch::releaseAll()
{
    const std::lock_guard lock(mutex_);
    held_.clear();
}

void ArrivalWatch::releaseRuntime(const std::string& runtimeID)
{
    const std::lock_guard lock(mutex_);
    std::erase_if(held_, [&](const auto& entry) { return entry.second.runtimeID == runtimeID; });
}

bool ArrivalWatch::pass(FocusSource& source, bool& poll)
{
    const sys::Deadline deadline = sys::Deadline::after(protocol::timing::arrivalPassBound, &stop_);
    auto looked = source.look(deadline);
    if (std::holds_alternative<std::string>(looked)) return false;
    const FocusLook& look = std::get<FocusLook>(looked);
    std::vector<std::pair<std::string, Held>> held;
    {
        const std::lock_guard lock(mutex_);
        // A copy, so that callers can hold and release while tmux or a terminal is being asked.
        held.assign(held_.begin(), held_.end());
    }
    poll = false;
    for (const auto& [id, entry] : held) {
        if (deadline.over()) break;
        const Sight sight = agentInSight(entry.context, source, look, user_, deadline);
        // Its window in front, another pane or tab in it: no event may tell when that changes.
        if (sight.windowInFront && !sight.seen) poll = true;
        bool reached = false;
        {
            const std::lock_guard lock(mutex_);
            // It may have been released during the look; then nothing is reported.
            const auto still = held_.find(id);
            if (still == held_.end()) continue;
            // Only a change from unseen to seen counts. Held with seenNow true, the looks seen,
            // unseen, seen report at the third.
            reached = sight.seen && !still->second.seen;
            if (reached) held_.erase(still);
            else still->second.seen = sight.seen;
        }
        // Called after the lock is let go, so the callback can itself hold or release
        // notifications.
        if (reached) arrived_(id, sight);
    }
    return true;
}

bool ArrivalWatch::follow()
{
    std::string why;
    std::unique_ptr<FocusSource> source = session_.desktop->openFocus(
        session_, sys::Deadline::after(protocol::timing::arrivalPassBound, &stop_), &stop_, why);
    if (!source) return false;
    // The clock's epoch, so the first look does not wait out the interval.
    auto lastPass = Clock::time_point();
    for (;;) {
        // However many events came, one look, and not more often than this.
        if (!sys::pause(lastPass + protocol::timing::sightPassInterval, sys::Deadline{Clock::time_point::max(), &stop_}))
            return true;
        std::shared_ptr<sys::StopSignal> wake;
        {
            const std::lock_guard held(mutex_);
            if (stopping_ || held_.empty()) return true;
            // Put in place before the pass: a hold that comes during it is missing from the copy,
            // but raises the very signal the wait below watches.
            wake_ = wake = std::make_shared<sys::StopSignal>();
        }
        bool poll = false;
        lastPass = Clock::now();
        if (!pass(*source, poll)) return false;
        const auto quietUntil = poll ? Clock::now() + protocol::timing::paneReadInterval : Clock::time_point::max();
        if (source->awaitChange(sys::Deadline{quietUntil, wake.get()}) == FocusSource::Change::broken) return false;
    }
}

void ArrivalWatch::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        changed_.wait(lock, [this] { return stopping_ || !held_.empty(); });
        if (stopping_) break;
        // follow() and pass() take this same mutex themselves, and it cannot be locked twice by
        // one thread.
        lock.unlock();
        bool failed = false;
        if (!sys::guarded("the arrival watch", failed_, [&] { failed = !follow(); })) failed = true;
        // A source that could not be opened, broke or failed: again a little later.
        if (failed) sys::pause(Clock::now() + protocol::timing::sightReopen, sys::Deadline{Clock::time_point::max(), &stop_});
        lock.lock();
    }
}

} // namespace host
