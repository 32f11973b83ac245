/*
 * Wraps sd-event so that callbacks are C++ function objects and registrations are owned values.
 * Each add method registers a source with a captureless callback, then attaches the caller's
 * handler as its userdata, and the returned EventSource controls how long both live. Objects that
 * end inside their own handler are parked in released_, which a post source empties after other
 * sources were dispatched.
 */
#include "EventLoop.hpp"
#include "protocol/Timing.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

namespace {

// Handlers are heap objects owned by their source; sd-event deletes them
// through the destroy callback when the source is freed.
template <typename Handler>
void own(sd_event_source* source, Handler* handler)
{
    // The source was registered with null userdata. That is harmless because callbacks run only
    // from the loop, which gets no turn between the registration and this call.
    sd_event_source_set_userdata(source, handler);
    sd_event_source_set_destroy_callback(source, [](void* data) { delete static_cast<Handler*>(data); });
}

// An exception must not unwind through sd-event; the source is disabled instead.
template <typename Call>
int guarded(Call&& call) noexcept
{
    try {
        call();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "corvalane-host: internal error: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "corvalane-host: internal error\n");
    }
    // A negative return makes sd-event disable this one source, while the loop goes on with the
    // others.
    return -EIO;
}

void check(int result, const char* what)
{
    // sd-event reports errors as negated errno values, so -12 becomes error 12 here.
    if (result < 0) throw std::system_error(-result, std::generic_category(), what);
}

using IoHandler = std::function<void(std::uint32_t)>;
using PlainHandler = std::function<void()>;
using ChildHandler = std::function<void(const siginfo_t&)>;

constexpr std::uint64_t timerAccuracyMicroseconds = static_cast<std::uint64_t>(std::chrono::microseconds(timing::timerAccuracy).count());

} // namespace

EventSource::~EventSource()
{
    // Accepts null, so a default-constructed or moved-from object needs no test. Freeing the
    // source also deletes its handler, with whatever the handler captured.
    sd_event_source_disable_unref(source_);
}

EventSource::EventSource(EventSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}

EventSource& EventSource::operator=(EventSource&& other) noexcept
{
    // On self-assignment the source would be released before it was taken over.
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
    // A negative delay is raised to 0; cast to unsigned, -1 would be the largest possible wait
    // instead.
    sd_event_source_set_time_relative(source_, static_cast<std::uint64_t>(std::max<std::int64_t>(after.count(), 0)));
    // A one-shot source is switched off when it fires, so a new time alone would not make it fire
    // again.
    sd_event_source_set_enabled(source_, SD_EVENT_ONESHOT);
}

void EventSource::setIoEvents(std::uint32_t events) noexcept
{
    if (source_ != nullptr) sd_event_source_set_io_events(source_, events);
}

EventLoop::EventLoop()
{
    check(sd_event_new(&event_), "sd_event_new");
    sd_event_source* source = nullptr;
    // A post source runs only in iterations where some other source was dispatched, which is just
    // when released_ can have been filled by a handler.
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
}

EventLoop::~EventLoop()
{
    // Parked objects may own sources of this loop, so they go first. The releaser must go before
    // the last line, since a source holds a reference to its loop and would keep it alive.
    released_.clear();
    releaser_ = EventSource();
    sd_event_unref(event_);
}

EventSource EventLoop::addIo(int descriptor, std::uint32_t events, IoHandler handler)
{
    sd_event_source* source = nullptr;
    check(sd_event_add_io(
              event_, &source, descriptor, events,
              [](sd_event_source*, int, std::uint32_t revents, void* data) {
                  return guarded([&] { (*static_cast<IoHandler*>(data))(revents); });
              },
              nullptr),
          "sd_event_add_io");
    own(source, new IoHandler(std::move(handler)));
    return EventSource(source);
}

EventSource EventLoop::addTimer(std::chrono::microseconds after, PlainHandler handler)
{
    sd_event_source* source = nullptr;
    // Time sources start out as one-shot, so the handler runs once unless rearm is called.
    check(sd_event_add_time_relative(
              event_, &source, CLOCK_MONOTONIC, static_cast<std::uint64_t>(std::max<std::int64_t>(after.count(), 0)),
              timerAccuracyMicroseconds,
              [](sd_event_source*, std::uint64_t, void* data) {
                  return guarded([&] { (*static_cast<PlainHandler*>(data))(); });
              },
              nullptr),
          "sd_event_add_time_relative");
    own(source, new PlainHandler(std::move(handler)));
    return EventSource(source);
}

EventSource EventLoop::addChild(pid_t child, ChildHandler handler)
{
    sd_event_source* source = nullptr;
    check(sd_event_add_child(
              event_, &source, child, WEXITED,
              [](sd_event_source*, const siginfo_t* info, void* data) {
                  return guarded([&] { (*static_cast<ChildHandler*>(data))(*info); });
              },
              nullptr),
          "sd_event_add_child");
    // The handler gets the exit details by reference to sd-event's own siginfo_t, which is valid
    // only during the call.
    own(source, new ChildHandler(std::move(handler)));
    return EventSource(source);
}

EventSource EventLoop::addSignal(int signal, PlainHandler handler)
{
    sd_event_source* source = nullptr;
    check(sd_event_add_signal(
              event_, &source, signal,
              [](sd_event_source*, const struct signalfd_siginfo*, void* data) {
                  return guarded([&] { (*static_cast<PlainHandler*>(data))(); });
              },
              nullptr),
          "sd_event_add_signal");
    own(source, new PlainHandler(std::move(handler)));
    return EventSource(source);
}

void EventLoop::releaseLater(std::shared_ptr<void> object)
{
    // Parking is for the loop's thread: the vector has no lock.
    released_.push_back(std::move(object));
}

int EventLoop::run()
{
    return sd_event_loop(event_);
}

void EventLoop::exit(int code) noexcept
{
    sd_event_exit(event_, code);
}
