#include "LinuxApplication.hpp"

#include <cstdlib>

#include "bus/DesktopApplication.hpp"
#include "bus/SessionBus.hpp"

namespace platform {

LinuxApplication::LinuxApplication(LoopMainQueue& loop, bus::SessionBus& bus) : loop_(loop), bus_(bus) {}

void LinuxApplication::setDelegate(ApplicationDelegate* delegate)
{
    delegate_ = delegate;
}

void LinuxApplication::run()
{
    if (launchGate_) launchGate_();
    if (delegate_ != nullptr) {
        delegate_->applicationWillFinishLaunching();
        delegate_->applicationDidFinishLaunching();
    }
    loop_.run();
}

void LinuxApplication::caughtFailure()
{
    if (delegate_ != nullptr) delegate_->applicationDidCatchFailure();
}

void LinuxApplication::terminate()
{
    // No veto and nothing buffered: every frame and bus message has been
    // written through by the time termination is requested.
    std::_Exit(0);
}

void LinuxApplication::setActivationPolicy(ActivationPolicy)
{
    // A Linux process has no Dock icon or menu bar to give up.
}

void LinuxApplication::yieldActivationToApplication(const RunningApplication& application)
{
    // The target raises itself with the click's token; nothing is raised here.
    if (sd_bus* bus = bus_.get()) (void)bus::activate(bus, application.bundleIdentifier, activationToken_);
}

} // namespace platform
