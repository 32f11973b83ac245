/*
 * Answers the centre's two callbacks: how to show a notification while the application runs, and
 * what to do with the user's response. A default action with a valid identifier goes on to the
 * response stages, which end the application later; another action or an invalid identifier ends
 * it at once.
 */
#include "BrokerDelegate.hpp"
#include "ResponseStages.hpp"

namespace broker {

void BrokerDelegate::willPresentNotification(platform::UserNotificationCenter&, const platform::Notification&,
                                             std::function<void(platform::PresentationOptions)> completionHandler)
{
    completionHandler(platform::presentation_option::sound | platform::presentation_option::list |
                      platform::presentation_option::banner);
}

// Every path ends the application. The completion handler always runs before
// termination is requested or any socket traffic can begin.
void BrokerDelegate::didReceiveNotificationResponse(platform::UserNotificationCenter&,
                                                    const platform::NotificationResponse& response,
                                                    std::function<void()> completionHandler)
{
    // Set before anything else, so that a cold-launch check already queued finds it and does not
    // terminate the application while the stages are still running.
    receivedColdResponse_ = true;
    // Copied up front, so nothing below reads the response once the completion handler has run.
    const std::string requestIdentifier = response.notification.request.identifier;
    const std::string actionIdentifier = response.actionIdentifier;

    if (actionIdentifier != platform::defaultActionIdentifier) {
        completionHandler();
        services_.application.terminate();
        return;
    }

    // The identifier is about to be sent in socket requests, so one that is not a valid opaque ID
    // stops here.
    const bool accepted = CorvalaneProtocol::validOpaqueID(requestIdentifier).has_value();
    completionHandler();
    if (!accepted) {
        services_.application.terminate();
        return;
    }

    response_stages::begin({services_.application, services_.mainQueue, services_.backgroundQueue, services_.workspace,
                            services_.terminalApplication, services_.socketCalls},
                          requestIdentifier);
}

} // namespace broker
