#include "BrokerDelegate.hpp"

#include "system/FileHandle.hpp"
#include "protocol/Timing.hpp"

void BrokerDelegate::finishCommand(protocol::Outcome outcome)
{
    if (completedCommand_) return;
    completedCommand_ = true;

    try {
        sys::FileHandle output(services_.standardOutput);
        CorvalaneProtocol::writeFrame(CorvalaneProtocol::statusResponse(outcome), output);
        // Only a word the host can pass on makes the notification stand; one
        // that did not reach the host (gone, killed) leaves it to be
        // withdrawn when this process ends.
        if (outcome == protocol::Outcome::delivered) center_->confirmAdded();
    } catch (...) {
        // The host sees no frame; termination follows all the same.
    }
    services_.application.terminate();
}

void BrokerDelegate::finishOnMain(protocol::Outcome outcome)
{
    std::weak_ptr<BrokerDelegate> weak = weak_from_this();
    services_.mainQueue.async([weak, outcome] {
        if (const std::shared_ptr<BrokerDelegate> self = weak.lock()) self->finishCommand(outcome);
    });
}

void BrokerDelegate::awaitColdResponse()
{
    std::weak_ptr<BrokerDelegate> weak = weak_from_this();
    services_.mainQueue.asyncAfter(timing::coldLaunchWait, [weak] {
        if (const std::shared_ptr<BrokerDelegate> self = weak.lock()) self->checkColdResponse();
    });
}

void BrokerDelegate::checkColdResponse()
{
    if (completedCommand_ || receivedColdResponse_) return;
    services_.application.terminate();
}
