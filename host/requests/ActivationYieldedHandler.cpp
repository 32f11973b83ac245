/*
 * Takes the broker's report on a click: it ends HandOver's wait, logs the report and answers
 * delivered, even when the registry does not know the id.
 */
#include "ActivationYieldedHandler.hpp"

#include "host/server/AgentConnection.hpp"

namespace host {

void ActivationYieldedHandler::serve(AgentConnection& connection, const protocol::ActivationYieldedRequest& request)
{
    const std::optional<std::string> runtime = registry_.runtimeOf(request.notificationID);
    handOver_.reported(request.notificationID);
    logActivation(log_, "activation_yielded", protocol::Outcome::delivered, request.notificationID, runtime);
    connection.answer(protocol::Outcome::delivered);
}

} // namespace host
