/*
 * Puts a bound on sd-bus work that would otherwise block for as long as sd-bus likes. A connection
 * is opened in one of three ways without awaiting the handshake; what follows goes through
 * runUntil, the loop that processes messages, tests a caller's condition and sleeps until the
 * socket, sd-bus's own timer or the deadline needs attention. call sends asynchronously and runs
 * that loop until onAnswer has filled a PendingCall on its stack, and uniqueName runs it until the
 * hello is answered.
 */
#include "BoundedBus.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace bus {

namespace {

struct PendingCall {
    bool answered = false;
    MessagePtr answer;
};

int onAnswer(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* pending = static_cast<PendingCall*>(userdata);
    return guarded("a call's answer", [&] {
        pending->answered = true;
        // sd-bus lends the message for the callback only, so a reference of our own keeps the
        // answer readable after it returns.
        pending->answer = MessagePtr(sd_bus_message_ref(message));
    });
}

} // namespace

std::optional<BoundedBus> BoundedBus::open(std::string& why)
{
    sd_bus* bus = nullptr;
    // Connecting is non-blocking; the authentication is driven by runUntil.
    const int result = sd_bus_open_user(&bus);
    if (result < 0) {
        const std::optional<std::string> address = sessionBusAddress();
        why = "cannot connect to the session bus" + (address ? " at " + *address : std::string()) + ": " +
              std::strerror(-result);
        return std::nullopt;
    }
    return BoundedBus(bus);
}

std::optional<BoundedBus> BoundedBus::openSystem(std::string& why)
{
    sd_bus* bus = nullptr;
    const int result = sd_bus_open_system(&bus);
    if (result < 0) {
        why = std::string("cannot connect to the system bus: ") + std::strerror(-result);
        return std::nullopt;
    }
    return BoundedBus(bus);
}

std::optional<BoundedBus> BoundedBus::openMonitor(std::string& why)
{
    const std::optional<std::string> address = sessionBusAddress();
    if (!address) {
        why = "no session bus address";
        return std::nullopt;
    }
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        why = "cannot create a bus connection";
        return std::nullopt;
    }
    // From here on `bus` owns the connection, so a failure below also closes it. The flags and the
    // address have to be set before the start.
    BoundedBus bus(raw);
    if (sd_bus_set_monitor(raw, 1) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_set_address(raw, address->c_str()) < 0 || sd_bus_start(raw) < 0) {
        why = "cannot connect to the session bus at " + *address;
        return std::nullopt;
    }
    return bus;
}

bool BoundedBus::runUntil(const std::function<bool()>& done, const sys::Deadline& deadline)
{
    sd_bus* bus = bus_.get();
    // A callback's failure is this worker's, thrown once sd-bus has returned.
    std::optional<std::string> failed;
    const sys::FailureReport keep = [&failed](const char* where, const char* what) {
        if (!failed) failed = std::string(where) + ": " + what;
    };
    const CallbackReport report(keep);
    for (;;) {
        const int processed = sd_bus_process(bus, nullptr);
        // Checked ahead of the result and the condition, so that neither can hide a callback's
        // exception behind a normal return.
        if (failed) throw std::runtime_error(*failed);
        if (processed < 0) return false;
        if (done()) return true;
        // While messages are queued, go round again rather than sleep: the socket may stay silent
        // about data sd-bus has already read.
        if (processed > 0) continue;
        if (deadline.over()) return false;
        // The bus's own timeouts (its replies' and the authentication's) come through here.
        std::uint64_t busTimeout = UINT64_MAX;
        sd_bus_get_timeout(bus, &busTimeout);
        auto until = sys::Deadline::Clock::time_point::max();
        if (busTimeout != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowMicroseconds =
                static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
            // sd-bus gives an absolute monotonic time, turned here into a wait from now: at
            // 10,500,000 a timeout of 12,000,000 leaves 1,500,000 microseconds, and one already
            // past gives 0 instead of wrapping round.
            const std::uint64_t wait = busTimeout > nowMicroseconds ? busTimeout - nowMicroseconds : 0;
            until = sys::Deadline::Clock::now() + std::chrono::microseconds(wait);
        }
        const int events = sd_bus_get_events(bus);
        if (events < 0) return false;
        // Any other outcome loops: sd_bus_process handles what arrived or expired, and the
        // deadline is tested again once it has nothing to do.
        const sys::Readiness ready = sys::waitFor(sd_bus_get_fd(bus), static_cast<short>(events), deadline, until);
        if (ready == sys::Readiness::failed || ready == sys::Readiness::stopped) return false;
    }
}

BoundedBus::Reply BoundedBus::call(sd_bus_message* request, const sys::Deadline& deadline)
{
    Reply reply;
    // Declared before the slot's owner and so destroyed after it: no callback can reach this once
    // the frame is gone, even when runUntil throws.
    PendingCall pending;
    sd_bus_slot* slot = nullptr;
    // At least 1, because sd-bus takes a timeout of 0 as its own default, which could outlast the
    // deadline.
    const int sent = sd_bus_call_async(bus_.get(), &slot, request, onAnswer, &pending, std::max<std::uint64_t>(1, microseconds(deadline.left())));
    if (sent < 0) {
        reply.why = std::string("cannot send the call: ") + std::strerror(-sent);
        return reply;
    }
    // Dropping the slot forgets a call that was not answered in time.
    const Slot owned(slot);
    if (!runUntil([&] { return pending.answered; }, deadline)) {
        reply.why = deadline.stopped() ? "stopped" : "no answer in time";
        reply.cutOff = true;
        return reply;
    }
    if (const sd_bus_error* error = sd_bus_message_get_error(pending.answer.get())) {
        reply.errorName = error->name != nullptr ? error->name : "";
        reply.why = reply.errorName + (error->message != nullptr ? std::string(": ") + error->message : "");
        // sd-bus answers a call that timed out on its side with this error.
        if (reply.errorName == SD_BUS_ERROR_NO_REPLY) {
            // Worded as above, so the caller sees one kind of cut-off whichever timer fires first.
            reply.why = "no answer in time";
            reply.cutOff = true;
        }
        return reply;
    }
    reply.message = std::move(pending.answer);
    return reply;
}

std::optional<std::string> BoundedBus::uniqueName(const sys::Deadline& deadline)
{
    // sd_bus_get_unique_name would wait for the hello without a bound.
    if (!runUntil([this] { return sd_bus_is_ready(bus_.get()) > 0; }, deadline)) return std::nullopt;
    const char* name = nullptr;
    if (sd_bus_get_unique_name(bus_.get(), &name) < 0 || name == nullptr) return std::nullopt;
    return std::string(name);
}

} // namespace bus
