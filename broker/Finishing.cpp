#include "BrokerDelegate.hpp"

#include <vector>

#include "system/Deadline.hpp"
#include "system/FileHandle.hpp"
#include "protocol/Timing.hpp"

namespace {

// True when the host's confirmation byte is on `input` once the host closes
// it, in time; silence, an end without it or any other byte is a refusal.
// Only the close wakes this process: the byte alone does not, so the host is
// not put aside for it between confirming and passing the word on, the moment
// when the host's death would leave the two disagreeing.
bool hostConfirmed(int input, std::optional<std::chrono::steady_clock::time_point> answerBy)
{
    const sys::Deadline deadline{answerBy ? *answerBy + timing::brokerReapGrace
                                          : sys::Deadline::Clock::now() + timing::hostConfirmationWait};
    if (sys::waitFor(input, 0, deadline) != sys::Readiness::ready) return false;
    sys::FileHandle handle(input);
    const std::vector<std::uint8_t> byte = handle.read(1);
    return byte.size() == 1 && byte.front() == protocol::hostConfirmation;
}

} // namespace

void BrokerDelegate::finishCommand(protocol::Outcome outcome)
{
    if (completedCommand_) return;
    completedCommand_ = true;

    try {
        sys::FileHandle output(services_.standardOutput);
        CorvalaneProtocol::writeFrame(CorvalaneProtocol::statusResponse(outcome), output);
        // Only a word the host passes on makes the notification stand; one
        // that did not reach the host (gone, killed), or that the host could
        // not pass on, leaves it to be withdrawn when this process ends.
        if (outcome == protocol::Outcome::delivered &&
            (!services_.hostConfirms || hostConfirmed(services_.standardInput, services_.answerBy)))
            center_->confirmAdded();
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
