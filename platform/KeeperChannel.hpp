#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "UserNotificationCenter.hpp"
#include "protocol/CorvalaneProtocol.hpp"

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

struct Request {
    NotificationRequest notification;
    // A well-known bus name, or empty.
    std::string terminal;
    // The bus the broker meant; a keeper serves only its own.
    std::string busAddress;
};

Message encodeRequest(const Request& request);
std::optional<Request> decodeRequest(const Message& message);

// Asks how many notifications the keeper holds; answered with {"held": n}.
Message heldQuery();
bool isHeldQuery(const Message& message);

// Asks the keeper to withdraw what it shows for the host's notification
// `identifier`; answered with {"withdrawn": n}. The host sends it when the
// agent never heard "delivered", so that the word it did hear stays true.
Message withdrawRequest(const std::string& identifier);
std::optional<std::string> withdrawnIdentifier(const Message& message);
Message withdrawnAnswer(std::size_t count);
std::optional<std::size_t> withdrawnCount(const Message& message);

struct Shown {
    std::uint32_t serverID;
};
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
