#pragma once

#include <cstddef>

namespace host {

// The host's own capacities and byte budgets; its times are in
// protocol/Timing.hpp, the text limits with the protocol.
namespace limits {

// Connections accepted and not yet finished, at most; fewer when the
// descriptor limit (raised to its hard limit at start) leaves less room after
// reservedDescriptors. Beyond it, the oldest connection that has not sent a
// whole request is answered "failed", so silent clients never hold out a
// live one.
inline constexpr std::size_t maximumConnections = 4096;
// Broker processes whose command is not yet answered; more commands queue.
inline constexpr std::size_t maximumRunningBrokers = 16;
// Brokers started and waiting for a command while commands wait for a slot;
// one while the host serves and none are waiting.
inline constexpr std::size_t maximumSpareBrokers = 4;
// Descriptors kept free beside connections: seven per broker at its start
// (two pipes, a socket pair and a pidfd), and some for the host itself.
inline constexpr std::size_t reservedDescriptors = 64 + 7 * (maximumRunningBrokers + maximumSpareBrokers);
// Times the host asks the keeper to withdraw one notification when it
// cannot be asked (see keeperWithdrawRetry).
inline constexpr int withdrawAttempts = 4;
// Notification ids remembered for "activate", most recent first out last.
inline constexpr std::size_t rememberedNotifications = 4096;

// Byte budgets of the displayed texts, JSON-escaped, so that a "present"
// command always fits one frame (16384 bytes): 3072 + 12288 + 512 leaves 512
// bytes for the keys and two identifiers of at most 128 characters.
inline constexpr std::size_t maximumTitleBytes = 3072;
inline constexpr std::size_t maximumSummaryBytes = 12288;
inline constexpr std::size_t maximumAttributionBytes = 512;

} // namespace limits

} // namespace host
