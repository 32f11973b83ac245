#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Authorization status as the settings report it.
namespace authorization_status {
inline constexpr std::int64_t notDetermined = 0;
inline constexpr std::int64_t denied = 1;
inline constexpr std::int64_t authorized = 2;
inline constexpr std::int64_t provisional = 3;
inline constexpr std::int64_t ephemeral = 4;
} // namespace authorization_status

// Option bits of a permission request.
using AuthorizationOptions = std::uint64_t;
namespace authorization_option {
inline constexpr AuthorizationOptions badge = 1 << 0;
inline constexpr AuthorizationOptions sound = 1 << 1;
inline constexpr AuthorizationOptions alert = 1 << 2;
inline constexpr AuthorizationOptions provisional = 1 << 6;
} // namespace authorization_option

// Option bits for showing a notification while the application runs.
using PresentationOptions = std::uint64_t;
namespace presentation_option {
inline constexpr PresentationOptions badge = 1 << 0;
inline constexpr PresentationOptions sound = 1 << 1;
inline constexpr PresentationOptions alert = 1 << 2;
inline constexpr PresentationOptions list = 1 << 3;
inline constexpr PresentationOptions banner = 1 << 4;
} // namespace presentation_option

// The action identifier of a click on the notification itself.
inline constexpr std::string_view defaultActionIdentifier = "default";

struct NotificationSettings {
    std::int64_t authorizationStatus = authorization_status::notDetermined;
};

struct NotificationSound {
    std::string name;
    static NotificationSound defaultSound() { return {"default"}; }
    bool operator==(const NotificationSound&) const = default;
};

struct NotificationContent {
    std::string title;
    std::string body;
    std::string subtitle;
    std::optional<NotificationSound> sound;
    std::string threadIdentifier;
    bool operator==(const NotificationContent&) const = default;
};

// Delivered at once when added: there is no trigger.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
};

struct Notification {
    NotificationRequest request;
};

struct NotificationResponse {
    Notification notification;
    std::string actionIdentifier;
};

// A failure the centre reports; its content is for diagnosis only.
struct NotificationError {
    std::string reason;
};

class UserNotificationCenter;

// Receives the centre's callbacks on the main thread.
class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual void willPresentNotification(UserNotificationCenter& center, const Notification& notification,
                                         std::function<void(PresentationOptions)> completionHandler) = 0;
    virtual void didReceiveNotificationResponse(UserNotificationCenter& center, const NotificationResponse& response,
                                                std::function<void()> completionHandler) = 0;
};

// The user-notification service of this application. Every completion
// handler is called once, on a thread of the centre's choosing.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;
    virtual void setDelegate(UserNotificationCenterDelegate* delegate) = 0;
    virtual void getNotificationSettings(std::function<void(NotificationSettings)> completionHandler) = 0;
    virtual void requestAuthorization(AuthorizationOptions options,
                                      std::function<void(bool granted, std::optional<NotificationError>)> completionHandler) = 0;
    virtual void addNotificationRequest(NotificationRequest request,
                                        std::function<void(std::optional<NotificationError>)> completionHandler) = 0;
    // The application has told whoever asked that the notifications it
    // added are shown: they stand. One added but never confirmed this way
    // goes again when the application ends. Main thread.
    virtual void confirmAdded() = 0;
    // The application ends without confirming them: they go. Main thread.
    virtual void abandonAdded() = 0;
};

} // namespace platform
