#include "BrokerDelegate.hpp"

using protocol::Outcome;

void BrokerDelegate::dispatchCommand(const std::optional<Message>& message)
{
    if (!message) {
        awaitColdResponse();
        return;
    }

    const auto version = message->find("version");
    if (version == message->end() || !CorvalaneProtocol::isVersion(*version)) {
        finishCommand(Outcome::failed);
        return;
    }

    const auto operation = message->find("operation");
    if (operation == message->end() || !operation->is_string()) {
        finishCommand(Outcome::failed);
        return;
    }

    const std::string& word = operation->get_ref<const std::string&>();
    if (word == "authorize" && message->size() == 2) {
        authorize();
        return;
    }
    if (word == "present" && message->size() == 7) {
        present(*message);
        return;
    }
    finishCommand(Outcome::failed);
}
