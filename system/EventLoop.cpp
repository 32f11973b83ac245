#include "EventLoop.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace sys {
namespace {

void check(int result, const char* what)
{
    if (result < 0) throw std::system_error(-result, std::generic_category(), what);
}

std::uint64_t nonNegative(std::chrono::microseconds span)
{
    return static_cast<std::uint64_t>(std::max<std::int64_t>(span.count(), 0));
}

using IoHandler = std::function<void(std::uint32_t)>;
using PlainHandler = std::function<void()>;
using ChildHandler = std::function<void(const siginfo_t&)>;

// The loop's one exception policy: every entry from sd-event into our code,
// and each piece of posted work, goes through here. An exception must not
// unwind through C; it is told to the report. False when `call` threw.
template <typename Call>
bool guard(const EventLoop::FailureReport& report, Call&& call) noexcept
{
    try {
        call();
        return true;
    } catch (const std::exception& failure) {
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
    const EventLoop::FailureReport* report;

    // A handler that threw has its source disabled.
    template <typename... Arguments>
    int operator()(Arguments&&... arguments) noexcept
    {
        return guard(*report, [&] { handler(std::forward<Arguments>(arguments)...); }) ? 0 : -EIO;
    }
};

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
    check(result, what);
    EventSource owned(source);
    sd_event_source_set_userdata(source, new Guarded<Handler>{std::move(handler), &report});
    sd_event_source_set_destroy_callback(source, [](void* data) { delete guarded<Handler>(data); });
    return owned;
}

} // namespace

EventSource::~EventSource()
{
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
    sd_event_source_set_enabled(source_, SD_EVENT_ONESHOT);
}

void EventSource::setIoEvents(std::uint32_t events) noexcept
{
    if (source_ != nullptr) sd_event_source_set_io_events(source_, events);
}

EventLoop::EventLoop(std::chrono::microseconds timerAccuracy, FailureReport report)
    : accuracy_(nonNegative(timerAccuracy)), report_(std::move(report)), owner_(std::this_thread::get_id())
{
    sd_event* event = nullptr;
    check(sd_event_new(&event), "sd_event_new");
    event_.reset(event);

    // What a dispatch released goes once that dispatch has returned.
    sd_event_source* source = nullptr;
    const int result = sd_event_add_post(
        event_.get(), &source, [](sd_event_source*, void* data) { return (*guarded<PlainHandler>(data))(); },
        nullptr);
    releaser_ = adopt(result, "sd_event_add_post", source, PlainHandler([this] { released_.clear(); }), report_);
    releaser_.enable();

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
    released_.clear();
    ownedTimers_.clear();
    releaser_ = EventSource();
    wakeSource_ = EventSource();
}

EventSource EventLoop::addIo(int descriptor, std::uint32_t events, IoHandler handler)
{
    sd_event_source* source = nullptr;
    const int result = sd_event_add_io(
        event_.get(), &source, descriptor, events,
        [](sd_event_source*, int, std::uint32_t revents, void* data) { return (*guarded<IoHandler>(data))(revents); },
        nullptr);
    return adopt(result, "sd_event_add_io", source, std::move(handler), report_);
}

EventSource EventLoop::addTimer(std::chrono::microseconds after, PlainHandler handler)
{
    sd_event_source* source = nullptr;
    const int result = sd_event_add_time_relative(
        event_.get(), &source, CLOCK_MONOTONIC, nonNegative(after), accuracy_,
        [](sd_event_source*, std::uint64_t, void* data) { return (*guarded<PlainHandler>(data))(); }, nullptr);
    return adopt(result, "sd_event_add_time_relative", source, std::move(handler), report_);
}

EventSource EventLoop::addChild(pid_t child, ChildHandler handler)
{
    sd_event_source* source = nullptr;
    const int result = sd_event_add_child(
        event_.get(), &source, child, WEXITED,
        [](sd_event_source*, const siginfo_t* info, void* data) { return (*guarded<ChildHandler>(data))(*info); },
        nullptr);
    return adopt(result, "sd_event_add_child", source, std::move(handler), report_);
}

EventSource EventLoop::addSignal(int signal, PlainHandler handler)
{
    sd_event_source* source = nullptr;
    const int result = sd_event_add_signal(
        event_.get(), &source, signal,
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
    releaseLater(std::make_shared<EventSource>(std::move(source)));
}

void EventLoop::async(Work work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(work));
    }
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
    for (Work& work : batch) guard(report_, work);
}

void EventLoop::asyncAfter(std::chrono::duration<double> delay, Work work)
{
    const Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    // sd-event belongs to the loop thread; other threads hand the timer over.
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
    return sd_event_loop(event_.get());
}

void EventLoop::exit(int code) noexcept
{
    sd_event_exit(event_.get(), code);
}

} // namespace sys
