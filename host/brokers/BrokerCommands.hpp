#pragma once

#include <string_view>

#include "protocol/AgentMessages.hpp"
#include "protocol/BrokerMessages.hpp"

namespace host {

// The "present" command that shows an agent's notification: the given id,
// the runtime as the native group, and the agent's text made displayable.
// `request.runtimeID` must already have passed validOpaqueID; `attribution`
// must be displayable text.
protocol::PresentCommand presentCommand(std::string_view notificationID, const protocol::NotifyRequest& request,
                                        std::string_view attribution);

} // namespace host
