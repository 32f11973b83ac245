#include "EventLoop.hpp"
#include "protocol/Timing.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <time.h>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

void check(int result, const char* what)
{
    if (result < 0) throw std::system_error(-result, std::generic_category(), what);
}

constexpr std::uint64_t timerAccuracy = static_cast<std::uint64_t>(std::chrono::microseconds(timing::timerAccuracy).count());

std::uint64_t monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

} // namespace

EventLoop::EventLoop() : owner_(std::this_thread::get_id())
{
    check(sd_event_new(&event_), "sd_event_new");
    wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor_ < 0) {
        sd_event_unref(event_);
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    check(sd_event_add_io(event_, &wakeSource_, wakeDescriptor_, EPOLLIN, &EventLoop::onWake, this), "sd_event_add_io");
}

EventLoop::~EventLoop()
{
    sd_event_source_disable_unref(wakeSource_);
    sd_event_unref(event_);
    if (wakeDescriptor_ >= 0) ::close(wakeDescriptor_);
}

void EventLoop::async(Work work)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing is lost either way.
    (void)!::write(wakeDescriptor_, &one, sizeof one);
}

void EventLoop::asyncAfter(Seconds delay, Work work)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(delay).count();
    const std::uint64_t deadline = monotonicNow() + static_cast<std::uint64_t>(micros > 0 ? micros : 0);
    // sd-event belongs to the loop thread; other threads hand the timer over.
    if (onLoopThread())
        addTimer(deadline, std::move(work));
    else
        async([this, deadline, work = std::move(work)]() mutable { addTimer(deadline, std::move(work)); });
}

void EventLoop::addTimer(std::uint64_t deadline, Work work)
{
    auto* owned = new Work(std::move(work));
    sd_event_source* source = nullptr;
    // Millisecond accuracy: the default lets sd-event coalesce wake-ups by up to
    // 250 ms, which would run timers out of deadline order.
    const int result =
        sd_event_add_time(event_, &source, CLOCK_MONOTONIC, deadline, timerAccuracy, &EventLoop::onTimer, owned);
    if (result < 0) {
        delete owned;
        check(result, "sd_event_add_time");
    }
    // The loop owns the timer until it fires; whoever frees it frees the work.
    sd_event_source_set_destroy_callback(source, [](void* userdata) { delete static_cast<Work*>(userdata); });
    sd_event_source_set_floating(source, 1);
    sd_event_source_unref(source);
}

int EventLoop::onTimer(sd_event_source* source, std::uint64_t, void* userdata)
{
    Work work = std::move(*static_cast<Work*>(userdata));
    // Un-floating drops the loop's reference, its last: sd-event frees the
    // one-shot timer (and the emptied work) once this dispatch returns.
    sd_event_source_set_floating(source, 0);
    work();
    return 0;
}

int EventLoop::onWake(sd_event_source*, int fd, std::uint32_t, void* userdata)
{
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
    static_cast<EventLoop*>(userdata)->drain();
    return 0;
}

void EventLoop::drain()
{
    // Run what was queued up to now, in order; work posted meanwhile wakes us again.
    std::deque<Work> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(pending_);
    }
    for (Work& work : batch) work();
}

int EventLoop::run()
{
    return sd_event_loop(event_);
}

int EventLoop::runOnce(std::uint64_t timeout)
{
    return sd_event_run(event_, timeout);
}

void EventLoop::exit(int code)
{
    sd_event_exit(event_, code);
}

bool EventLoop::finished() const
{
    return sd_event_get_state(event_) == SD_EVENT_FINISHED;
}

} // namespace platform
