#include "LinuxPlatform.hpp"

#include <cstring>

#include "KeeperChannel.hpp"

namespace platform {

LinuxPlatform::LinuxPlatform(int argc, char** argv)
    : bus_(loop_),
      application_(loop_, bus_),
      workspace_(bus_),
      center_(std::make_shared<FreedesktopNotificationCenter>(loop_, background_))
{
    if (argc == 2 && std::strcmp(argv[1], keeper::modeArgument) == 0)
        application_.setLaunchGate([this] { launchForResponse(); });
}

void LinuxPlatform::launchForResponse()
{
    keeper_.emplace(loop_, bus_.get());
    NotificationResponse response = keeper_->awaitResponse(keeper::channelDescriptor);
    application_.setActivationToken(keeper_->activationToken());
    // Once the application has handled the click, the notification has
    // served its purpose.
    center_->deliverResponse(std::move(response), [this] { keeper_->withdraw(); });
}

PlatformServices LinuxPlatform::services()
{
    return PlatformServices{application_, loop_, background_, workspace_, center_, 0, 1, terminalApplication()};
}

} // namespace platform
