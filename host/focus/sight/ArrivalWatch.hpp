#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include "AgentSight.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/focus/windows/DesktopSession.hpp"
#include "system/Deadline.hpp"
#include "system/Guard.hpp"

namespace host {

// Follows the desktop's focus while notifications are held, and tells when
// the user reaches one's agent (its pane, tab and window come into sight)
// without a click. On a thread of its own, which has the desktop's focus
// source open only while something is held: with nothing held it waits and
// costs nothing. After a focus event it looks once, however many events
// came meanwhile, at most every protocol::timing::sightPassInterval, each
// look within protocol::timing::arrivalPassBound; a source that breaks or
// stops answering is opened again later. Destruction stops every wait at
// once.
class ArrivalWatch {
public:
    // From the watch's thread, once per notification; it is no longer held then.
    using Arrived = std::function<void(const std::string& notificationID, const Sight& sight)>;

    // `failed` hears, from the watch's thread, what a round of it threw; the
    // watch goes on a little later with its source opened again.
    ArrivalWatch(DesktopSession session, uid_t user, Arrived arrived, sys::FailureReport failed);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Watches for the user to reach the agent of `context`. `seenNow`: it was
    // in sight when it was shown, so only coming back to it counts.
    void hold(const std::string& notificationID, const std::string& runtimeID, TerminalContext context, bool seenNow);
    void release(const std::string& notificationID);
    void releaseRuntime(const std::string& runtimeID);
    void releaseAll();

    // At most this many are held; the oldest goes first.
    static constexpr std::size_t mostHeld = 256;

private:
    struct Held {
        std::string runtimeID;
        TerminalContext context;
        bool seen = false;
        std::uint64_t order = 0;
    };
    void run();
    // Opens the source and follows it while something is held: false when
    // it could not be opened, broke or could not be read.
    bool follow();
    // One look and a verdict for each held notification; false when the
    // source could not be read. `poll` is set when tmux must be read again
    // soon (its clients tell no one of a pane change).
    bool pass(FocusSource& source, bool& poll);
    void wake();

    const DesktopSession session_;
    const uid_t user_;
    const Arrived arrived_;
    const sys::FailureReport failed_;
    sys::StopSignal stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Held> held_;
    std::uint64_t holds_ = 0;
    bool stopping_ = false;
    // Ends one wait on the source early; a new one for each wait.
    std::shared_ptr<sys::StopSignal> wake_;
    // Last: started once everything it uses exists.
    std::thread thread_;
};

} // namespace host
