#include "EventLoop.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sys::loop {

using Clock = std::chrono::steady_clock;

enum class Kind { io, timer, child, signal, prepare };

struct Source {
    Kind kind;
    std::shared_ptr<Core> core;
    bool enabled = true;
    // Released by its owner; kept until the dispatch under way has returned.
    bool dead = false;
    // The watched descriptor: the owner's (io), or ours (child, signal).
    int descriptor = -1;
    UniqueFd owned;
    pid_t child = -1;
    std::uint32_t events = 0;
    bool watched = false;
    Clock::time_point due{};
    std::multimap<Clock::time_point, Source*>::iterator armed{};
    bool isArmed = false;
    std::function<void(std::uint32_t)> onIo;
    std::function<void()> onPlain;
    std::function<void(const siginfo_t&)> onChild;
};

struct Core {
    UniqueFd epoll;
    Clock::duration accuracy;
    EventLoop::FailureReport report;
    std::multimap<Clock::time_point, Source*> timers;
    std::vector<Source*> prepares;
    // Kept alive until the dispatch that released them has returned.
    std::vector<std::shared_ptr<void>> released;
    std::vector<std::unique_ptr<Source>> graveyard;
    bool dispatching = false;
    std::optional<int> exitCode;
};

namespace {

// Where a source's handler runs, for the report of what it threw.
const char* entryOf(Kind kind) noexcept
{
    switch (kind) {
    case Kind::io: return "a descriptor's handler";
    case Kind::timer: return "a timer";
    case Kind::child: return "a child's handler";
    case Kind::signal: return "a signal's handler";
    case Kind::prepare: return "a prepare step";
    }
    return "a loop handler";
}

void watch(Source& source)
{
    if (source.watched || source.descriptor < 0) return;
    epoll_event event{};
    event.events = source.events;
    event.data.ptr = &source;
    if (::epoll_ctl(source.core->epoll.get(), EPOLL_CTL_ADD, source.descriptor, &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    source.watched = true;
}

// Disabled descriptors leave the epoll set: a hung-up one would wake it for
// ever, whatever events it asks for.
void unwatch(Source& source) noexcept
{
    if (!source.watched) return;
    (void)::epoll_ctl(source.core->epoll.get(), EPOLL_CTL_DEL, source.descriptor, nullptr);
    source.watched = false;
}

void disarm(Source& source) noexcept
{
    if (!source.isArmed) return;
    source.core->timers.erase(source.armed);
    source.isArmed = false;
}

void arm(Source& source)
{
    disarm(source);
    source.armed = source.core->timers.emplace(source.due, &source);
    source.isArmed = true;
}

void turnOff(Source& source) noexcept
{
    source.enabled = false;
    if (source.kind == Kind::timer)
        disarm(source);
    else
        unwatch(source);
}

void turnOn(Source& source)
{
    source.enabled = true;
    if (source.kind == Kind::timer)
        arm(source);
    else
        watch(source);
}

void release(Source* source) noexcept
{
    turnOff(*source);
    if (source->kind == Kind::prepare) std::erase(source->core->prepares, source);
    source->dead = true;
    const std::shared_ptr<Core> core = source->core;
    if (core->dispatching)
        core->graveyard.emplace_back(source);
    else
        delete source;
}

Source* make(const std::shared_ptr<Core>& core, Kind kind)
{
    auto* source = new Source{};
    source->kind = kind;
    source->core = core;
    return source;
}

// Runs `source`'s handler; one that throws has its source turned off, as its
// cause would only fire again.
template <typename Call>
void dispatch(Source& source, Call&& call)
{
    const bool ran = sys::guarded(entryOf(source.kind), source.core->report, std::forward<Call>(call));
    if (!ran && !source.dead) turnOff(source);
    // What the handler released goes now that it has returned.
    source.core->released.clear();
}

void dispatchChild(Source& source)
{
    siginfo_t info{};
    // Seen, not reaped: the handler runs while the child is a zombie.
    if (::waitid(P_PIDFD, static_cast<id_t>(source.descriptor), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) return;
        // Reaped by someone else (SIGCHLD ignored): it has ended all the
        // same, and its descriptor would stay readable for ever.
        info = siginfo_t{};
        info.si_signo = SIGCHLD;
        info.si_pid = source.child;
    } else if (info.si_pid == 0) {
        return;
    }
    turnOff(source);
    dispatch(source, [&] { source.onChild(info); });
    siginfo_t reaped{};
    (void)::waitid(P_PIDFD, static_cast<id_t>(source.descriptor), &reaped, WEXITED | WNOHANG);
}

void dispatchSignal(Source& source)
{
    signalfd_siginfo info{};
    if (::read(source.descriptor, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    dispatch(source, [&] { source.onPlain(); });
}

void fireDueTimers(Core& core)
{
    const Clock::time_point now = Clock::now();
    // Only those due now: a handler that re-arms its timer at once waits for
    // the next round, so other sources get their turn.
    std::vector<Source*> due;
    for (auto timer = core.timers.begin(); timer != core.timers.end() && timer->first <= now; ++timer)
        due.push_back(timer->second);
    for (Source* source : due) {
        if (core.exitCode) return;
        if (source->dead || !source->isArmed || source->due > now) continue;
        disarm(*source);
        source->enabled = false;
        dispatch(*source, [&] { source->onPlain(); });
    }
}

int waitMilliseconds(const Core& core)
{
    if (core.exitCode) return 0;
    if (core.timers.empty()) return -1;
    const Clock::duration left = core.timers.begin()->first - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up, in steps of the accuracy: never early, and nearby timers
    // share one wake-up.
    const Clock::duration step = std::max<Clock::duration>(core.accuracy, std::chrono::milliseconds(1));
    const Clock::duration rounded = (left + step - Clock::duration(1)) / step * step;
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(rounded).count();
    return static_cast<int>(std::min<std::int64_t>(milliseconds, 24 * 3600 * 1000));
}

} // namespace
} // namespace sys::loop

namespace sys {

using loop::Kind;
using loop::Source;

EventSource::~EventSource()
{
    if (source_ != nullptr) loop::release(source_);
}

EventSource::EventSource(EventSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}

EventSource& EventSource::operator=(EventSource&& other) noexcept
{
    if (this != &other) {
        if (source_ != nullptr) loop::release(source_);
        source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
}

void EventSource::disable() noexcept
{
    if (source_ != nullptr) loop::turnOff(*source_);
}

void EventSource::enable() noexcept
{
    if (source_ == nullptr || source_->enabled) return;
    try {
        loop::turnOn(*source_);
    } catch (const std::system_error&) {
        // The descriptor cannot be watched again: it stays off, as when its
        // handler fails.
        source_->enabled = false;
    }
}

void EventSource::rearm(std::chrono::microseconds after) noexcept
{
    if (source_ == nullptr || source_->kind != Kind::timer) return;
    source_->due = loop::Clock::now() + std::max(after, std::chrono::microseconds::zero());
    source_->enabled = true;
    loop::arm(*source_);
}

void EventSource::setIoEvents(std::uint32_t events) noexcept
{
    if (source_ == nullptr || source_->events == events) return;
    source_->events = events;
    if (!source_->watched) return;
    epoll_event event{};
    event.events = events;
    event.data.ptr = source_;
    (void)::epoll_ctl(source_->core->epoll.get(), EPOLL_CTL_MOD, source_->descriptor, &event);
}

EventLoop::EventLoop(std::chrono::microseconds timerAccuracy, FailureReport report)
    : core_(std::make_shared<loop::Core>()), owner_(std::this_thread::get_id())
{
    core_->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!core_->epoll) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    core_->accuracy = std::max(timerAccuracy, std::chrono::microseconds::zero());
    core_->report = std::move(report);

    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    wakeSource_ = addIo(wake_.get(), EPOLLIN, [this](std::uint32_t) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
        drain();
    });
}

EventLoop::~EventLoop()
{
    core_->released.clear();
    ownedTimers_.clear();
    wakeSource_ = EventSource();
}

EventSource EventLoop::addIo(int descriptor, std::uint32_t events, std::function<void(std::uint32_t)> handler)
{
    Source* source = loop::make(core_, Kind::io);
    EventSource owned(source);
    source->descriptor = descriptor;
    source->events = events;
    source->onIo = std::move(handler);
    loop::watch(*source);
    return owned;
}

EventSource EventLoop::addTimer(std::chrono::microseconds after, std::function<void()> handler)
{
    Source* source = loop::make(core_, Kind::timer);
    EventSource owned(source);
    source->onPlain = std::move(handler);
    source->due = loop::Clock::now() + std::max(after, std::chrono::microseconds::zero());
    loop::arm(*source);
    return owned;
}

EventSource EventLoop::addChild(pid_t child, std::function<void(const siginfo_t&)> handler)
{
    Source* source = loop::make(core_, Kind::child);
    EventSource owned(source);
    source->owned.reset(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (!source->owned) throw std::system_error(errno, std::generic_category(), "pidfd_open");
    source->descriptor = source->owned.get();
    source->child = child;
    source->events = EPOLLIN;
    source->onChild = std::move(handler);
    loop::watch(*source);
    return owned;
}

EventSource EventLoop::addSignal(int signal, std::function<void()> handler)
{
    Source* source = loop::make(core_, Kind::signal);
    EventSource owned(source);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, signal);
    source->owned.reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!source->owned) throw std::system_error(errno, std::generic_category(), "signalfd");
    source->descriptor = source->owned.get();
    source->events = EPOLLIN;
    source->onPlain = std::move(handler);
    loop::watch(*source);
    return owned;
}

EventSource EventLoop::addPrepare(std::function<void()> handler)
{
    Source* source = loop::make(core_, Kind::prepare);
    EventSource owned(source);
    source->onPlain = std::move(handler);
    core_->prepares.push_back(source);
    return owned;
}

void EventLoop::releaseLater(std::shared_ptr<void> object)
{
    core_->released.push_back(std::move(object));
}

void EventLoop::releaseLater(EventSource source)
{
    if (!source) return;
    source.disable();
    // The shared_ptr<void> remembers how to destroy an EventSource, so sources and other objects
    // can share one list.
    releaseLater(std::make_shared<EventSource>(std::move(source)));
}

void EventLoop::async(Work work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(work));
    }
    // Written after the push, so the drain it wakes finds the work, and after the lock is gone, so
    // the loop thread need not wait for it.
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing is lost either way.
    (void)!::write(wake_.get(), &one, sizeof one);
}

void EventLoop::drain()
{
    // Run what was queued up to now, in order; work posted meanwhile wakes us again.
    std::deque<Work> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(pending_);
    }
    // One failing piece of work does not cost the others their turn.
    for (Work& work : batch) (void)sys::guarded("posted work", core_->report, work);
}

void EventLoop::asyncAfter(std::chrono::duration<double> delay, Work work)
{
    const Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    // Sources belong to the loop thread; other threads hand the timer over.
    if (onLoopThread())
        startOwnedTimer(due, std::move(work));
    else
        async([this, due, work = std::move(work)]() mutable { startOwnedTimer(due, std::move(work)); });
}

void EventLoop::startOwnedTimer(Clock::time_point due, Work work)
{
    ownedTimers_.emplace_front();
    const auto timer = ownedTimers_.begin();
    try {
        *timer = addTimer(std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()),
                          [this, timer, work = std::move(work)] {
                              // The source, and with it this handler, lives until the dispatch has returned.
                              releaseLater(std::move(*timer));
                              ownedTimers_.erase(timer);
                              work();
                          });
    } catch (const std::exception&) {
        ownedTimers_.erase(timer);
        throw;
    }
}

int EventLoop::run()
{
    loop::Core& core = *core_;
    std::array<epoll_event, 64> events{};
    while (!core.exitCode) {
        // A prepare handler may end its own or another's source.
        const std::vector<Source*> prepares = core.prepares;
        core.dispatching = true;
        for (Source* source : prepares)
            if (!source->dead && source->enabled) loop::dispatch(*source, [&] { source->onPlain(); });
        core.dispatching = false;
        core.graveyard.clear();

        const int ready = ::epoll_wait(core.epoll.get(), events.data(), static_cast<int>(events.size()),
                                       loop::waitMilliseconds(core));
        if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "epoll_wait");

        core.dispatching = true;
        for (int n = 0; n < ready && !core.exitCode; ++n) {
            Source& source = *static_cast<Source*>(events[static_cast<std::size_t>(n)].data.ptr);
            // Released or turned off by a handler earlier in this round.
            if (source.dead || !source.enabled) continue;
            switch (source.kind) {
            case Kind::io: {
                const std::uint32_t revents = events[static_cast<std::size_t>(n)].events;
                loop::dispatch(source, [&] { source.onIo(revents); });
                break;
            }
            case Kind::child: loop::dispatchChild(source); break;
            case Kind::signal: loop::dispatchSignal(source); break;
            case Kind::timer:
            case Kind::prepare: break;
            }
        }
        if (!core.exitCode) loop::fireDueTimers(core);
        core.dispatching = false;
        core.graveyard.clear();
    }
    // An exit asked before the run ends it at once; the next run starts afresh.
    const int code = *core.exitCode;
    core.exitCode.reset();
    return code;
}

void EventLoop::exit(int code) noexcept
{
    core_->exitCode = code;
}

const EventLoop::FailureReport& EventLoop::failureReport() const noexcept
{
    return core_->report;
}

} // namespace sys
