/*
 * Carries a click through to the host in stages that alternate between two queues. Socket requests
 * block, so activate and report run on the background queue, while handOver and close run on the
 * main queue, where the application is touched. Each stage queues the next, and a stage that
 * cannot go on terminates the application instead.
 */
#include "ResponseStages.hpp"

#include <utility>

#include "protocol/AgentMessages.hpp"
#include "protocol/Timing.hpp"

namespace broker {

using protocol::Outcome;

namespace response_stages {
namespace {

void close(Services services)
{
    services.application.terminate();
}

// The result is dropped and close is queued regardless, so a failed request cannot keep the
// process running.
void report(Services services, std::string requestIdentifier)
{
    // Whatever the host answers, the click has been handled.
    (void)CorvalaneProtocol::sendLocalRequest(protocol::encode(protocol::ActivationYieldedRequest{requestIdentifier}),
                                              protocol::timing::agentReceiveLimit, services.socketCalls);
    services.mainQueue.async([services] { close(services); });
}

void handOver(Services services, Outcome outcome, std::string requestIdentifier)
{
    // Without a delivered answer to the activation request, activation is not yielded and no
    // second request follows.
    if (outcome != Outcome::delivered) return services.application.terminate();

    const std::vector<platform::RunningApplication> terminals =
        services.workspace.runningApplicationsWithBundleIdentifier(services.terminalApplication);
    // With no running terminal there is nothing to yield to, and with two or more the choice would
    // be ambiguous.
    if (terminals.size() != 1) return services.application.terminate();

    // The yield comes before the report is queued, because the request tells the host that
    // activation has been yielded.
    services.application.yieldActivationToApplication(terminals.front());
    services.backgroundQueue.async(
        [services, requestIdentifier = std::move(requestIdentifier)] { report(services, requestIdentifier); });
}

void activate(Services services, std::string requestIdentifier)
{
    const Outcome outcome =
        CorvalaneProtocol::sendLocalRequest(protocol::encode(protocol::ActivateRequest{requestIdentifier}),
                                            protocol::timing::activationRequestTimeout, services.socketCalls);
    services.mainQueue.async([services, outcome, requestIdentifier = std::move(requestIdentifier)] {
        handOver(services, outcome, requestIdentifier);
    });
}

} // namespace

void begin(Services services, std::string requestIdentifier)
{
    services.backgroundQueue.async(
        [services, requestIdentifier = std::move(requestIdentifier)] { activate(services, requestIdentifier); });
}

} // namespace response_stages

} // namespace broker
