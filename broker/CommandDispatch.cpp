/*
 * Routes what was read from standard input: no message starts the cold-launch wait, a message that
 * fails the check finishes as failed, and a valid command is carried out.
 */
#include "BrokerDelegate.hpp"

#include <variant>

namespace broker {

void BrokerDelegate::dispatchCommand(const std::optional<Message>& message)
{
    if (!message) {
        awaitColdResponse();
        return;
    }
    const std::optional<protocol::BrokerCommand> command = protocol::checkBrokerCommand(*message);
    if (!command) {
        finishCommand(protocol::Outcome::failed);
        return;
    }
    if (const auto* present = std::get_if<protocol::PresentCommand>(&*command)) this->present(*present);
    else authorize();
}

} // namespace broker
