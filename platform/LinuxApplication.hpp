#pragma once

#include <functional>
#include <string>

#include "Application.hpp"
#include "LoopMainQueue.hpp"

namespace bus {
class SessionBus;
}

namespace platform {

// The application object on the main thread's event loop.
class LinuxApplication final : public Application {
public:
    LinuxApplication(LoopMainQueue& loop, bus::SessionBus& bus);

    void setDelegate(ApplicationDelegate* delegate) override;
    void run() override;
    [[noreturn]] void terminate() override;
    void setActivationPolicy(ActivationPolicy policy) override;
    void yieldActivationToApplication(const RunningApplication& application) override;

    // Runs before the launch callbacks; the process is launched only once it
    // returns (a keeper launches the application for a click).
    void setLaunchGate(std::function<void()> gate) { launchGate_ = std::move(gate); }
    // Tells the delegate, on the main thread, that a guard caught a failure.
    void caughtFailure();

    // The token that comes with the user's click, handed on with activation.
    void setActivationToken(std::string token) { activationToken_ = std::move(token); }

private:
    LoopMainQueue& loop_;
    bus::SessionBus& bus_;
    ApplicationDelegate* delegate_ = nullptr;
    std::function<void()> launchGate_;
    std::string activationToken_;
};

} // namespace platform
