#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "UserNotificationCenter.hpp"
#include "protocol/CorvalaneProtocol.hpp"

// What a broker and the keeper of its notification say to each other over
// the keeper's channel (descriptor 3 of the keeper): one request frame, one
// answer frame.
namespace platform::keeper {

inline constexpr int channelDescriptor = 3;
inline constexpr const char* modeArgument = "--notification-keeper";
// The broker's last word: it has taken the answer and stands behind the
// notification. A keeper that does not hear it withdraws the notification.
inline constexpr std::uint8_t acknowledgement = 'k';

// Bounds every blocking read and write on the channel.
void limitChannel(int descriptor, std::chrono::milliseconds limit);

Message encodeRequest(const NotificationRequest& request);
std::optional<NotificationRequest> decodeRequest(const Message& message);

struct Shown {
    std::uint32_t serverID;
};
using Answer = std::variant<Shown, NotificationError>;

Message encodeAnswer(const Answer& answer);
Answer decodeAnswer(const Message& message);

} // namespace platform::keeper
