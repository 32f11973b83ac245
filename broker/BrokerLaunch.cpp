#include "BrokerDelegate.hpp"

#include <exception>

#include "system/FileHandle.hpp"

namespace broker {

using protocol::Outcome;

BrokerDelegate::BrokerDelegate(const platform::PlatformServices& services)
    : services_(services), center_(services.currentNotificationCenter)
{
}

void BrokerDelegate::applicationWillFinishLaunching()
{
    // Before the intake starts, so a response is never routed to nobody.
    center_->setDelegate(this);
}

void BrokerDelegate::applicationDidCatchFailure()
{
    finishCommand(Outcome::failed);
}

void BrokerDelegate::applicationDidFinishLaunching()
{
    services_.application.setActivationPolicy(platform::ActivationPolicy::accessory);

    std::weak_ptr<BrokerDelegate> weak = weak_from_this();
    platform::MainQueue& mainQueue = services_.mainQueue;
    const int input = services_.standardInput;
    const platform::CommandContext started{services_.answerBy, services_.agentConnection};
    // The read blocks for as long as the host takes to write; the main thread
    // keeps delivering callbacks meanwhile. A spare first waits for its
    // host's hand-over, on the same worker.
    services_.backgroundQueue.async([weak, &mainQueue, input, started, awaitHandOver = services_.awaitHandOver] {
        const std::optional<platform::CommandContext> context = awaitHandOver ? awaitHandOver() : started;
        if (!context) {
            // Let go without a command: nobody waits for a word from us.
            mainQueue.async([weak] {
                if (const std::shared_ptr<BrokerDelegate> self = weak.lock()) self->services_.application.terminate();
            });
            return;
        }
        std::optional<Message> message;
        bool failed = false;
        try {
            sys::FileHandle handle(input);
            message = CorvalaneProtocol::readFrame(handle);
        } catch (const std::exception&) {
            // Framing and read errors alike.
            failed = true;
        }
        mainQueue.async([weak, failed, message = std::move(message), context = *context] {
            const std::shared_ptr<BrokerDelegate> self = weak.lock();
            if (!self) return;
            self->context_ = context;
            if (failed)
                self->finishCommand(Outcome::failed);
            else
                self->dispatchCommand(message);
        });
    });
}

} // namespace broker
