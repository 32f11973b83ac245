/*
 * Wraps sd-event in owning C++ types and lets other threads hand work to the loop. A handler sits
 * in a Guarded object behind its source's userdata, where the C callback finds it and turns an
 * exception into a report. Posted work waits in a queue under a mutex, and a write to an eventfd
 * wakes the loop thread to drain it; delayed work becomes timers the loop owns. Objects given to
 * releaseLater are dropped by a post source, which sd-event dispatches after other sources have
 * run.
 */
#include "EventLoop.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <time.h>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace sys {
namespace {

// sd-event returns a negative errno value instead of setting errno, so the sign is flipped to get
// the code.
void check(int result, const char* what)
{
    if (result < 0) throw std::system_error(-result, std::generic_category(), what);
}

std::uint64_t monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Microseconds, the unit sd-event timers take: 3 s and 4,500,999 ns give 3,004,500.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::uint64_t nonNegative(std::chrono::microseconds span)
{
    // A negative span would wrap to a huge unsigned value and a timer that hardly ever fires; as 0
    // it is due at once.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(span.count(), 0));
}

using IoHandler = std::function<void(std::uint32_t)>;
using PlainHandler = std::function<void()>;
using ChildHandler = std::function<void(const siginfo_t&)>;

// Every entry from sd-event into our code goes through here: an exception
// must not unwind through C. False when `call` threw; the report was told.
template <typename Call>
bool guard(const EventLoop::FailureReport& report, Call&& call) noexcept
{
    try {
        call();
        return true;
    } catch (const std::exception& failure) {
        // The report may be empty. It must not throw itself: guard is noexcept, so that would end
        // the program.
        if (report) report(failure.what());
    } catch (...) {
        if (report) report("unknown exception");
    }
    return false;
}

// A source's handler and the loop's failure report, in the source's userdata.
template <typename Handler>
struct Guarded {
    Handler handler;
    // Points at the loop's own report_, whose address is stable because the loop can be neither
    // copied nor moved.
    const EventLoop::FailureReport* report;

    // A handler that threw has its source disabled.
    template <typename... Arguments>
    int operator()(Arguments&&... arguments) noexcept
    {
        // sd-event turns off a source whose callback returns a negative value and carries on with
        // the others.
        return guard(*report, [&] { handler(std::forward<Arguments>(arguments)...); }) ? 0 : -EIO;
    }
};

// The cast is unchecked, so Handler must be the very type adopt stored for this source.
template <typename Handler>
Guarded<Handler>* guarded(void* userdata)
{
    return static_cast<Guarded<Handler>*>(userdata);
}

// The handler becomes a heap object owned by its new source; sd-event deletes
// it through the destroy callback when the source is freed.
template <typename Handler>
EventSource adopt(int result, const char* what, sd_event_source* source, Handler handler,
                  const EventLoop::FailureReport& report)
{
    // Checked before anything is allocated: on failure there is no source, and the handler is
    // freed with this call's parameters. On success the userdata, null until now, is set before
    // the loop can dispatch the source.
    check(result, what);
    sd_event_source_set_userdata(source, new Guarded<Handler>{std::move(handler), &report});
    sd_event_source_set_destroy_callback(source, [](void* data) { delete guarded<Handler>(data); });
    return EventSource(source);
}

} // namespace

EventSource::~EventSource()
{
    // Disabling as well as unreferencing stops the source from firing even while something else
    // still holds a reference. A null source is accepted.
    sd_event_source_disable_unref(source_);
}

EventSource::EventSource(EventSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}

EventSource& EventSource::operator=(EventSource&& other) noexcept
{
    if (this != &other) {
        sd_event_source_disable_unref(source_);
        source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
}

void EventSource::disable() noexcept
{
    if (source_ != nullptr) sd_event_source_set_enabled(source_, SD_EVENT_OFF);
}

void EventSource::enable() noexcept
{
    if (source_ != nullptr) sd_event_source_set_enabled(source_, SD_EVENT_ON);
}

void EventSource::rearm(std::chrono::microseconds after) noexcept
{
    if (source_ == nullptr) return;
    sd_event_source_set_time_relative(source_, nonNegative(after));
    // A one-shot timer is off once it has fired, so a new time alone would not make it fire again.
    sd_event_source_set_enabled(source_, SD_EVENT_ONESHOT);
}

void EventSource::setIoEvents(std::uint32_t events) noexcept
{
    if (source_ != nullptr) sd_event_source_set_io_events(source_, events);
}

EventLoop::EventLoop(std::chrono::microseconds timerAccuracy, FailureReport report)
    : accuracy_(nonNegative(timerAccuracy)), report_(std::move(report)), owner_(std::this_thread::get_id())
{
    check(sd_event_new(&event_), "sd_event_new");
    try {
        sd_event_source* source = nullptr;
        check(sd_event_add_post(
                  event_, &source,
                  [](sd_event_source*, void* data) {
                      static_cast<EventLoop*>(data)->released_.clear();
                      return 0;
                  },
                  this),
              "sd_event_add_post");
        releaser_ = EventSource(source);
        sd_event_source_set_enabled(source, SD_EVENT_ON);

        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
        check(sd_event_add_io(
                  event_, &source, wake_.get(), EPOLLIN,
                  [](sd_event_source*, int fd, std::uint32_t, void* data) {
                      // Reading resets the counter, or the loop would wake again at once. It comes
                      // before drain, so work posted during the drain raises it anew. Three posts
                      // may arrive as one wake-up with a count of 3.
                      std::uint64_t count = 0;
                      (void)!::read(fd, &count, sizeof count);
                      static_cast<EventLoop*>(data)->drain();
                      return 0;
                  },
                  this),
              "sd_event_add_io");
        wakeSource_ = EventSource(source);
    } catch (...) {
        // The destructor doesn't run when a constructor throws, so the loop is released by hand.
        // wakeSource_ is assigned last and is still empty here.
        releaser_ = EventSource();
        sd_event_unref(event_);
        throw;
    }
}

EventLoop::~EventLoop()
{
    // Held objects may own sources of this loop, so they go before the loop's reference does.
    released_.clear();
    releaser_ = EventSource();
    wakeSource_ = EventSource();
    sd_event_unref(event_);
}

EventSource EventLoop::addIo(int descriptor, std::uint32_t events, IoHandler handler)
{
    sd_event_source* source = nullptr;
    const int result = sd_event_add_io(
        event_, &source, descriptor, events,
        [](sd_event_source*, int, std::uint32_t revents, void* data) { return (*guarded<IoHandler>(data))(revents); },
        nullptr);
    return adopt(result, "sd_event_add_io", source, std::move(handler), report_);
}

EventSource EventLoop::addTimer(std::chrono::microseconds after, PlainHandler handler)
{
    sd_event_source* source = nullptr;
    const int result = sd_event_add_time_relative(
        event_, &source, CLOCK_MONOTONIC, nonNegative(after), accuracy_,
        [](sd_event_source*, std::uint64_t, void* data) { return (*guarded<PlainHandler>(data))(); }, nullptr);
    return adopt(result, "sd_event_add_time_relative", source, std::move(handler), report_);
}

EventSource EventLoop::addChild(pid_t child, ChildHandler handler)
{
    sd_event_source* source = nullptr;
    // WEXITED covers a normal exit and death by a signal, but not a child that is stopped or
    // continued.
    const int result = sd_event_add_child(
        event_, &source, child, WEXITED,
        [](sd_event_source*, const siginfo_t* info, void* data) { return (*guarded<ChildHandler>(data))(*info); },
        nullptr);
    return adopt(result, "sd_event_add_child", source, std::move(handler), report_);
}

EventSource EventLoop::addSignal(int signal, PlainHandler handler)
{
    sd_event_source* source = nullptr;
    const int result = sd_event_add_signal(
        event_, &source, signal,
        [](sd_event_source*, const struct signalfd_siginfo*, void* data) { return (*guarded<PlainHandler>(data))(); },
        nullptr);
    return adopt(result, "sd_event_add_signal", source, std::move(handler), report_);
}

void EventLoop::releaseLater(std::shared_ptr<void> object)
{
    released_.push_back(std::move(object));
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
        // Only the swap is locked. The work runs unlocked and can call async itself without a
        // deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(pending_);
    }
    // One failing piece of work does not cost the others their turn.
    for (Work& work : batch) guard(report_, work);
}

void EventLoop::asyncAfter(std::chrono::duration<double> delay, Work work)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(delay);
    // Fixed on the calling thread, so time spent in the queue counts towards the delay: of 100 ms,
    // after 30 ms in the queue, 70 ms remain.
    const std::uint64_t deadline = monotonicNow() + nonNegative(micros);
    // sd-event belongs to the loop thread; other threads hand the timer over.
    if (onLoopThread())
        addDeadline(deadline, std::move(work));
    else
        async([this, deadline, work = std::move(work)]() mutable { addDeadline(deadline, std::move(work)); });
}

void EventLoop::addDeadline(std::uint64_t deadline, Work work)
{
    auto* owned = new Guarded<Work>{std::move(work), &report_};
    sd_event_source* source = nullptr;
    const int result = sd_event_add_time(
        event_, &source, CLOCK_MONOTONIC, deadline, accuracy_,
        [](sd_event_source* fired, std::uint64_t, void* data) {
            auto* due = guarded<Work>(data);
            // Moved to the stack, so the work and what it captured are destroyed when this
            // callback returns, leaving the timer an empty shell.
            Guarded<Work> running{std::move(due->handler), due->report};
            // Un-floating drops the loop's reference, its last: sd-event frees
            // the one-shot timer (and the emptied work) once this dispatch returns.
            sd_event_source_set_floating(fired, 0);
            (void)running();
            // A failure was already reported, and the timer is spent either way.
            return 0;
        },
        owned);
    if (result < 0) {
        // The destroy callback isn't set yet, so nothing else would free the work.
        delete owned;
        check(result, "sd_event_add_time");
    }
    // The loop owns the timer until it fires; whoever frees it frees the work.
    sd_event_source_set_destroy_callback(source, [](void* data) { delete guarded<Work>(data); });
    // Floating gives the loop its own reference. It must come before the unref below, which would
    // otherwise free the timer.
    sd_event_source_set_floating(source, 1);
    sd_event_source_unref(source);
}

int EventLoop::run()
{
    // Gives the code passed to exit(), or a negative errno value when the loop fails.
    return sd_event_loop(event_);
}

int EventLoop::runOnce(std::uint64_t timeout)
{
    // Positive when something was dispatched, 0 when the time ran out, negative on error.
    return sd_event_run(event_, timeout);
}

void EventLoop::exit(int code) noexcept
{
    // Only asks for the end; the callback now running still finishes.
    sd_event_exit(event_, code);
}

bool EventLoop::finished() const
{
    return sd_event_get_state(event_) == SD_EVENT_FINISHED;
}

} // namespace sys
