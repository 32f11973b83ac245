#include "CorvalaneNotificationBroker.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>

#include "BrokerDelegate.hpp"
#include "platform/LinuxPlatform.hpp"

int CorvalaneNotificationBroker::main(int argc, char** argv)
{
    // A host that stopped reading gets no frame; it must not kill us mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    // Nothing is ever written to standard error, not even by a dying runtime.
    std::set_terminate([] { std::_Exit(1); });

    platform::LinuxPlatform platform(argc, argv);
    platform::PlatformServices services = platform.services();
    {
        auto delegate = std::make_shared<BrokerDelegate>(services);
        services.application.setDelegate(delegate.get());
        services.application.run();
        services.application.setDelegate(nullptr);
    }
    return 0;
}
