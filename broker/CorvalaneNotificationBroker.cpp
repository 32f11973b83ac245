/*
 * Runs the application's event loop with one delegate, owned here through a shared pointer and
 * detached before it is destroyed.
 */
#include "CorvalaneNotificationBroker.hpp"

#include <memory>

#include "BrokerDelegate.hpp"

namespace broker {

int CorvalaneNotificationBroker::main(platform::PlatformServices services)
{
    auto delegate = std::make_shared<BrokerDelegate>(services);
    services.application.setDelegate(delegate.get());
    services.application.run();
    services.application.setDelegate(nullptr);
    return 0;
}

} // namespace broker
