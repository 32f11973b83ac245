#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Presentation.hpp"
#include "UserNotificationCenter.hpp"
#include "protocol/KeeperMessages.hpp"

// What brokers and the session's keeper say to each other. On the keeper's
// socket: the keeper greets every accepted connection with one byte, the
// broker sends one request frame, the keeper answers one frame, the broker
// acknowledges a shown notification with one byte. On a click the keeper
// starts a broker with one response frame on its descriptor 3.
namespace platform::keeper {

inline constexpr const char* keeperMode = "--notification-keeper";
inline constexpr const char* responseMode = "--notification-response";
// The keeper's descriptors: its listening socket and its lock file.
inline constexpr int listeningDescriptor = 3;
inline constexpr int lockDescriptor = 4;
// The response broker's descriptor: the response, then held open until exit.
inline constexpr int responseDescriptor = 3;

// Sent on accept: a broker that never saw it knows its request was not
// taken and may try again.
inline constexpr std::uint8_t greeting = 'g';
// The broker's last word: it has taken the answer and stands behind the
// notification. A keeper that does not hear it withdraws the notification.
inline constexpr std::uint8_t acknowledgement = 'k';

// The terminal application the click is handed to, as the host named it.
inline constexpr const char* terminalEnvironment = "CORVALANE_TERMINAL_APPLICATION";

// The channel's messages are protocol::keeper's; these carry the platform's
// own notification types across it.
struct Request {
    NotificationRequest notification;
    // A well-known bus name, or empty.
    std::string terminal;
    // The bus the broker meant; a keeper serves only its own.
    std::string busAddress;
    Presentation presentation{};
};

Message encodeRequest(const Request& request);
std::optional<Request> decodeRequest(const Message& message);

using Shown = protocol::keeper::Shown;
using Answer = std::variant<Shown, NotificationError>;

Message encodeAnswer(const Answer& answer);
Answer decodeAnswer(const Message& message);

struct Response {
    NotificationResponse response;
    std::string activationToken;
};

Message encodeResponse(const Response& response);
std::optional<Response> decodeResponse(const Message& message);

} // namespace platform::keeper
