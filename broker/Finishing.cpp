#include "BrokerDelegate.hpp"

#include <vector>

#include "protocol/BrokerHandOver.hpp"
#include "protocol/Timing.hpp"
#include "system/Deadline.hpp"
#include "system/FileHandle.hpp"
#include "system/Guard.hpp"

namespace broker {

namespace {

// What the host said after a "delivered", on `input`, once it closed it.
enum class HostWord {
    // Silence, an end without the confirmation, or any other byte.
    refused,
    // Confirmed, and the word was not said to have reached the agent.
    confirmed,
    // Confirmed and passed on.
    replied,
};

// Only the close wakes this process: the bytes alone do not, so the host is
// not put aside for it between confirming and passing the word on.
HostWord hostWord(int input, std::optional<std::chrono::steady_clock::time_point> answerBy)
{
    const sys::Deadline deadline{answerBy ? *answerBy + protocol::timing::brokerReapGrace
                                          : sys::Deadline::Clock::now() + protocol::timing::hostConfirmationWait};
    if (sys::waitFor(input, 0, deadline) != sys::Readiness::ready) return HostWord::refused;
    sys::FileHandle handle(input);
    const std::vector<std::uint8_t> bytes = handle.read(2);
    if (bytes.empty() || bytes.front() != protocol::hostConfirmation) return HostWord::refused;
    return bytes.size() == 2 && bytes.back() == protocol::hostReplied ? HostWord::replied : HostWord::confirmed;
}

} // namespace

void BrokerDelegate::finishCommand(protocol::Outcome outcome)
{
    if (completedCommand_) return;
    completedCommand_ = true;

    // The host sees no frame when this fails; termination follows all the same.
    (void)sys::guarded("the finishing step", {}, [&] {
        const Bytes status = CorvalaneProtocol::frame(CorvalaneProtocol::statusResponse(outcome));
        sys::FileHandle(services_.standardOutput).write(status);
        // Only a word the host passes on makes the notification stand; one
        // that did not reach the host (gone, killed), or that the host could
        // not pass on, leaves it to be withdrawn when this process ends.
        if (outcome != protocol::Outcome::delivered) {
            // Nothing shown, nothing to confirm.
        } else if (!services_.hostConfirms) {
            center_->confirmAdded();
        } else if (const HostWord word = hostWord(services_.standardInput, context_.answerBy);
                   word != HostWord::refused) {
            // A host that died between confirming and passing the word on
            // leaves its agent to us. Had it passed the word on after all,
            // the agent has read its one frame and this one goes unread.
            if (word == HostWord::confirmed && context_.agentConnection >= 0) {
                std::size_t written = 0;
                (void)sys::writeAvailable(context_.agentConnection, status, written);
            }
            center_->confirmAdded();
        } else {
            center_->abandonAdded();
        }
    });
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
    services_.mainQueue.asyncAfter(protocol::timing::coldLaunchWait, [weak] {
        if (const std::shared_ptr<BrokerDelegate> self = weak.lock()) self->checkColdResponse();
    });
}

void BrokerDelegate::checkColdResponse()
{
    if (completedCommand_ || receivedColdResponse_) return;
    services_.application.terminate();
}

} // namespace broker
