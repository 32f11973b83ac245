/*
 * Wires the host's parts together and takes each whole request from a connection to the handler
 * for its kind. Frames come in through clients_, dispatch decodes and checks them, and the serve
 * overload chosen by the request's type passes them on. notify_ is also told when a connection is
 * accepted or finished. The three handlers share registry_ and log_, so they work on the same set
 * of notifications.
 */
#include "Host.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <variant>

#include <unistd.h>

#include "HostLimits.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/Timing.hpp"

namespace host {

using protocol::Outcome;

// Members are built in the order the header declares them, so clients_ captures this before
// notify_ exists, and notify_ is given questions_ before it is built. Those references may be
// stored during construction but not used, and no callback may run until the constructor has
// ended.
Host::Host(sys::EventLoop& loop, ListeningSocket& listening, BrokerRunner& brokers, EventLog& log,
           std::size_t connectionCapacity, protocol::Presentation presentation, SeenChoices seen)
    : listening_(listening), brokers_(brokers), log_(log), registry_(limits::rememberedNotifications),
      clients_(loop, listening, log, connectionCapacity,
               ClientConnections::Handlers{
                   .received = [this](AgentConnection& connection, const Bytes& frame) { dispatch(connection, frame); },
                   .accepted = [this](const AgentConnection& connection) { notify_.accepted(connection); },
                   .finished = [this](std::uint64_t serial) { notify_.finished(serial); },
               }),
      handOver_(loop, log), withdrawal_(loop, log, registry_),
      arrivals_(loop, log, registry_, withdrawal_, desktopSession(processEnvironment()), ::geteuid(), seen.withdrawOnArrival),
      notify_(loop, clients_, brokers, log, registry_, questions_, withdrawal_, arrivals_, presentation,
              seen.suppressWhenSeen),
      activate_(loop, clients_, log, registry_, handOver_, arrivals_), activationYielded_(log, registry_, handOver_),
      questions_(loop, log)
{
}

void Host::start()
{
    clients_.startAccepting();
    // For a socket reached through a link the text reads "TARGET, linked from PATH", otherwise
    // just "PATH".
    const std::string where = listening_.linkedTo().empty()
                                  ? listening_.path()
                                  : listening_.linkedTo() + ", linked from " + listening_.path();
    log_.write(LogEvent("listening", std::nullopt, where + (listening_.inherited() ? " (from systemd)" : "")));

    brokers_.submit(protocol::encode(protocol::AuthorizeCommand{}), BrokerRunner::Clock::now() + protocol::timing::authorizeDeadline,
                    [this](const BrokerRunner::Ending& ending) {
                        LogEvent event("authorize", ending.outcome, ending.why);
                        // Success, or a failure that already carries its reason, is logged as it
                        // stands; only an unexplained failure goes to questions_ for a diagnosis.
                        if (ending.outcome == Outcome::delivered || ending.why) return log_.write(event);
                        questions_.logWithReason(std::move(event), [](SessionDiagnosis& diagnosis) {
                            return diagnosis.notAuthorized();
                        });
                    });
}

void Host::reconfigure(protocol::Presentation presentation, SeenChoices seen)
{
    notify_.reconfigure(presentation, seen.suppressWhenSeen);
    arrivals_.enable(seen.withdrawOnArrival);
}

void Host::dispatch(AgentConnection& connection, const Bytes& frame)
{
    std::optional<protocol::Request> request;
    try {
        request = protocol::checkRequest(CorvalaneProtocol::decodeFrame(frame));
    } catch (const std::exception&) {
        // A broken frame or JSON text: as malformed as a message of the wrong shape.
        request.reset();
    }
    // Both a throwing decoder and a refused message end here with an empty request, so the agent
    // gets the same answer for either.
    if (!request) {
        log_.write(LogEvent("malformed", Outcome::failed, "not a valid request"));
        connection.answer(Outcome::failed);
        return;
    }
    try {
        // The generic lambda makes overload resolution pick serve, so a new request type needs its
        // own overload to compile.
        std::visit([&](const auto& typed) { serve(connection, typed); }, *request);
    } catch (const std::exception& failure) {
        // No randomness, no memory: the agent still gets its one answer.
        std::fprintf(stderr, "corvalane-host: %s\n", failure.what());
        connection.answer(Outcome::failed);
    }
}

void Host::serve(AgentConnection& connection, const protocol::NotifyRequest& request)
{
    notify_.serve(connection, request);
}

void Host::serve(AgentConnection& connection, const protocol::ActivateRequest& request)
{
    activate_.serve(connection, request);
}

void Host::serve(AgentConnection& connection, const protocol::ActivationYieldedRequest& request)
{
    activationYielded_.serve(connection, request);
}

} // namespace host
