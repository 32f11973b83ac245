#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every limit and time the host applies, in one place.
namespace hostLimits {

using namespace std::chrono_literals;

// A client has this long from acceptance to deliver its whole request frame;
// a client that stalls or trickles is answered "failed" then.
inline constexpr std::chrono::milliseconds requestDeadline = 3000ms;
// A reply the client does not take in this time is dropped with the connection.
inline constexpr std::chrono::milliseconds replyDeadline = 1000ms;
// From accepting a "notify" client to knowing its outcome, reading the
// request and queueing for a broker included. The client's 3 s receive limit
// starts at its connect, which may be a while before the accept when many
// connect at once: this, plus brokerReapGrace, leaves it 0.8 s for that and
// for the loop's own latency.
inline constexpr std::chrono::milliseconds notifyAnswerBudget = 2000ms;
// A broker is started only with at least this much of the budget left; a
// request that cannot get that is answered "failed" at once.
inline constexpr std::chrono::milliseconds brokerRunAllowance = 1000ms;
// After killing a broker that ran out of time, how long to wait for it to be
// reaped so that an answer it wrote before dying is still read.
inline constexpr std::chrono::milliseconds brokerReapGrace = 200ms;
// How long the host waits on the session's keeper to withdraw a notification
// whose agent heard another word.
inline constexpr std::chrono::milliseconds keeperWithdrawLimit = 1000ms;
// The start-up "authorize" may wait on the user's decision; nobody waits on it.
inline constexpr std::chrono::milliseconds authorizeDeadline = 30000ms;

// Connections accepted and not yet finished, at most; fewer when the
// descriptor limit (raised to its hard limit at start) leaves less room after
// reservedDescriptors. Beyond it, the oldest connection that has not sent a
// whole request is answered "failed", so silent clients never hold out a
// live one.
inline constexpr std::size_t maximumConnections = 4096;
// Broker processes whose command is not yet answered; more commands queue.
inline constexpr std::size_t maximumRunningBrokers = 16;
// Descriptors kept free beside connections: five per broker at its start
// (two pipes and a pidfd), and some for the host itself.
inline constexpr std::size_t reservedDescriptors = 64 + 5 * maximumRunningBrokers;
// Notification ids remembered for "activate", most recent first out last.
inline constexpr std::size_t rememberedNotifications = 4096;

// After a delivered "activate", the broker reports "activation_yielded" once it
// has handed the click to the terminal; silence for this long is logged.
inline constexpr std::chrono::milliseconds handOverReportDeadline = 15000ms;

// The broker's limit for "attribution", in characters.
inline constexpr std::int64_t maximumAttributionCharacters = 240;

// Byte budgets of the displayed texts, JSON-escaped, so that a "present"
// command always fits one frame (16384 bytes): 3072 + 12288 + 512 leaves 512
// bytes for the keys and two identifiers of at most 128 characters.
inline constexpr std::size_t maximumTitleBytes = 3072;
inline constexpr std::size_t maximumSummaryBytes = 12288;
inline constexpr std::size_t maximumAttributionBytes = 512;

} // namespace hostLimits
