/*
 * Shared pieces for compositors reached over a socket of their own: the result of a failed step, a
 * version check, and a focus source fed by event lines. The focus source reads its events on one
 * connection, while each look goes through the function it was given.
 */
#include "CompositorSocket.hpp"

namespace host {

namespace compositor_socket {

FocusStep failed(const std::string& what, const std::string& why, const sys::Deadline& deadline)
{
    return {false, what + why, deadline.over()};
}

WindowStepStatus answers(std::string_view name, const std::string& socket, const VersionRequest& request,
                         const sys::Deadline& deadline)
{
    WindowStepStatus status;
    std::string why;
    std::optional<sys::SocketExchange> exchange = sys::SocketExchange::open(socket, deadline, why);
    if (!exchange) {
        status.detail = "cannot reach " + socket + " (" + why + ")";
        return status;
    }
    if (!request(*exchange, deadline, why)) {
        // The request's own reason comes first; the exchange's is used when the request left none.
        status.detail = "no answer from " + socket + " (" + (why.empty() ? exchange->why() : why) + ")";
        return status;
    }
    status.usable = true;
    status.detail = std::string(name) + " answers on " + socket;
    return status;
}

FocusSource::Change LineEventsFocus::awaitChange(const sys::Deadline& deadline)
{
    bool changed = false;
    // Every line already here is taken: one look answers them all.
    for (sys::Deadline wait = deadline;; wait = sys::Deadline{sys::Deadline::Clock::now(), deadline.stop}) {
        // The first pass may wait until the caller's deadline. Later passes have a deadline of
        // now, so they only take lines already here, and they keep the caller's stop.
        const std::optional<std::string> line = events_.receiveLine(lineBytes, wait);
        if (!line) break;
        // Once a change is seen, moves_ is no longer asked, but the remaining lines are still
        // taken.
        changed = changed || moves_(*line);
    }
    // A change already seen wins over a stream that ended during the same call.
    if (changed) return Change::changed;
    // These texts have to match the ones SocketExchange gives for a timeout and a stop; with any
    // other, the stream counts as ended.
    if (events_.why() == "no answer in time" || events_.why() == "stopped") return Change::quiet;
    return broke(name_ + ": the event stream ended: " + events_.why());
}

} // namespace compositor_socket

} // namespace host
