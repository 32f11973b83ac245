#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlatformServices.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/CorvalaneProtocol.hpp"

namespace broker {

// The broker's one object: carries out one command from standard input and
// handles the user's response to a notification. Every flag lives on the main
// thread; work that runs later holds it only weakly.
class BrokerDelegate final : public platform::ApplicationDelegate,
                             public platform::UserNotificationCenterDelegate,
                             public std::enable_shared_from_this<BrokerDelegate> {
public:
    explicit BrokerDelegate(const platform::PlatformServices& services);

    // Launch.
    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    // What a guard caught: the command, or the click's response, has failed.
    void applicationDidCatchFailure() override;

    // Commands (main thread).
    void authorize();
    void present(const protocol::PresentCommand& command);

    // Posts the finishing step for `outcome` to the main queue, from any thread.
    void finishOnMain(protocol::Outcome outcome);
    // Ends the process after the cold-launch wait unless a command finished or a response arrived.
    void awaitColdResponse();

    // Notification centre callbacks (main thread).
    void willPresentNotification(platform::UserNotificationCenter& center, const platform::Notification& notification,
                                 std::function<void(platform::PresentationOptions)> completionHandler) override;
    void didReceiveNotificationResponse(platform::UserNotificationCenter& center,
                                        const platform::NotificationResponse& response,
                                        std::function<void()> completionHandler) override;

    bool completedCommand() const noexcept { return completedCommand_; }
    bool receivedColdResponse() const noexcept { return receivedColdResponse_; }

private:
    void dispatchCommand(const std::optional<Message>& message);
    // Writes the one status frame and ends the application; later calls do nothing.
    void finishCommand(protocol::Outcome outcome);
    void checkColdResponse();

    platform::PlatformServices services_;
    std::shared_ptr<platform::UserNotificationCenter> center_;
    // The host's context of the command being carried out (main thread).
    platform::CommandContext context_;
    bool completedCommand_ = false;
    bool receivedColdResponse_ = false;
};

} // namespace broker
