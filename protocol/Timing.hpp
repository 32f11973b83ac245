#pragma once

#include <chrono>

// Every time limit of the system, in one unit. The order between them is what
// lets an agent hear an outcome before it gives up; it is checked below.
namespace protocol::timing {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// The agent: connect, send the request and receive the outcome within this.
inline constexpr Duration agentReceiveLimit = 3000ms;
// The hook adapter (corvalane-hook): an event on its standard input is whole
// within this, or it is taken as far as it came.
inline constexpr Duration hookEventWait = 2000ms;

// The host.
// A client has this long from acceptance to deliver its whole request frame;
// a client that stalls or trickles is answered "failed" then.
inline constexpr Duration requestDeadline = 3000ms;
// A reply the client does not take in this time is dropped with the connection.
inline constexpr Duration replyDeadline = 1000ms;
// From accepting a "notify" client to knowing its outcome, reading the
// request and queueing for a broker included. The agent's limit starts at its
// connect, which may be a while before the accept when many connect at once:
// this, plus brokerReapGrace, leaves 0.8 s for that and for the loop's latency.
inline constexpr Duration notifyAnswerBudget = 2000ms;
// A broker is started only with at least this much of the budget left; a
// request that cannot get that is answered "failed" at once. The host asks for
// four of its recent broker runs, within these bounds: the most a first
// notification needs, and the least in which a broker started against a
// warm keeper still answers.
inline constexpr Duration brokerRunAllowance = 1000ms;
inline constexpr Duration brokerShortestRunAllowance = 400ms;
// The host keeps a spare broker waiting for this long after its last
// command, and none once it has been idle so long.
inline constexpr Duration spareBrokerIdle = 10000ms;
// The spares a burst took are kept this long after its last command had to
// wait for a broker.
inline constexpr Duration spareBurstLinger = 1000ms;
// A spare that took a command is replaced this long after its answer, when
// no other command waits: the agent just answered gets the processor first,
// not a turn behind the new broker's start.
inline constexpr Duration spareReplacementPause = 1ms;
// After killing a broker that ran out of time, how long to wait for it to be
// reaped so that an answer it wrote before dying is still read.
inline constexpr Duration brokerReapGrace = 200ms;
// How long the host waits on the session's keeper to withdraw a notification
// whose agent heard another word.
inline constexpr Duration keeperWithdrawLimit = 1000ms;
// A withdrawal the keeper could not be asked for is asked again after this,
// twice as long before each further attempt.
inline constexpr Duration keeperWithdrawRetry = 250ms;
// The start-up "authorize" may wait on the user's decision; nobody waits on it.
inline constexpr Duration authorizeDeadline = 30000ms;
// After a delivered "activate", the broker reports "activation_yielded" once it
// has handed the click to the terminal; silence for this long is logged.
inline constexpr Duration handOverReportDeadline = 15000ms;
// After a burst of clients, the host hands the memory they took back once
// it has had none for this long.
inline constexpr Duration burstTrimDelay = 1000ms;
// A failed accept (out of descriptors) is retried after this.
inline constexpr Duration acceptRetryDelay = 100ms;
// All the steps that bring a click's terminal forward (commands, a compositor's
// or the X server's exchanges) share this: a terminal's remote-control client
// can take seconds to start on a busy machine.
inline constexpr Duration focusClickBound = 20000ms;
// A terminal retitles its window a little after a tab step: a window step
// looking for the agent's title lists the windows again for this long.
inline constexpr Duration retitleWait = 1500ms;
// What the setup check waits for each of its peers at most: the host's
// socket, the window step (the X server, the compositor), a terminal's
// service, the bus to watch --test's notification on. The session bus and
// its server have their own bounds, within serverStartTimeout and four
// serverReplyTimeouts together.
inline constexpr Duration setupCheckBound = 5000ms;
// Whether the user looks at the agent's pane, tab and window, read before a
// notification is shown: past this it is shown (a desktop or terminal that
// does not answer is not asked again for sightSilence).
inline constexpr Duration sightBound = 900ms;
inline constexpr Duration sightSilence = 10000ms;
// The arrival watch: a pass over the held notifications after a focus event
// is bounded by arrivalPassBound (a terminal's remote-control client can take
// seconds to start on a busy machine); passes come at most every
// sightPassInterval, however many events arrive; a source that broke is
// opened again after sightReopen.
inline constexpr Duration arrivalPassBound = 5000ms;
inline constexpr Duration sightPassInterval = 100ms;
inline constexpr Duration sightReopen = 1000ms;
// tmux tells no one else of a client's pane change, and a terminal whose
// window keeps its title tells no one of a tab change: while the window of
// a held notification's terminal has the focus but not its pane or tab, they
// are read this often.
inline constexpr Duration paneReadInterval = 250ms;

// The broker.
// How long a broker waits for the keeper to report the server's answer,
// starting the keeper included, at most. A broker the host runs stops
// waiting brokerAnswerMargin before the host would kill it, which binds first.
inline constexpr Duration keeperAnswerTimeout = 2300ms;
// Time for a broker's "failed" to be written and read before the host kills it.
inline constexpr Duration brokerAnswerMargin = 200ms;
// A broker the host confirms waits for that after its "delivered" until the
// host's reap grace past its time to answer by: the host confirms only
// before that time. Without such a time it waits this long.
inline constexpr Duration hostConfirmationWait = 500ms;
// A click's "activate" exchange with the host.
inline constexpr Duration activationRequestTimeout = 10000ms;
// A broker started for a click ends when no response arrives in this time.
inline constexpr Duration coldLaunchWait = 10000ms;
// A click's broker reading its notification's details from the keeper.
inline constexpr Duration clickChannelLimit = 5000ms;

// The keeper and the notification server.
// How long one call may wait for the server's reply. The first notification
// of a keeper waits for two answers in a row: the server's description
// (capabilities and name, asked together), then Notify.
inline constexpr Duration serverReplyTimeout = 700ms;
// How long the keeper waits for the server's reply to Notify. Its own bound,
// not the broker's: a server slow to answer may still show the notification,
// and only its id lets the keeper close it again once its broker has left.
inline constexpr Duration notifyReplyTimeout = 25000ms;
// The settings probe may be the call that makes the bus start a server on
// demand; it waits long enough for that.
inline constexpr Duration serverStartTimeout = 5000ms;
// A broker's connection to the keeper is closed this long after the broker
// itself has given up on it.
inline constexpr Duration keeperConnectionGrace = 1000ms;
// A broker waits this long for the keeper to note its confirmation, and as
// long again for the next keeper when that one ended first.
inline constexpr Duration keeperConfirmLimit = 500ms;
// A connection may wait this long for its request: a spare broker connects
// while it waits for its command.
inline constexpr Duration keeperRequestWait = 60000ms;
// A notification left on screen or in a tray over night can still be clicked
// the next morning; after a day it is withdrawn.
inline constexpr Duration notificationLifetime = 24h;
// notification-daemon forgets a bubble that times out without sending
// NotificationClosed; its entries go once the bubble is surely gone.
inline constexpr Duration silentServerLifetime = 2min;
// The keeper ends after holding nothing for this long.
inline constexpr Duration keeperIdle = 30s;
// How often the keeper withdraws what outlived its lifetime.
inline constexpr Duration keeperSweep = 30s;
// How long a click's broker may take before its notification is withdrawn anyway.
inline constexpr Duration clickBound = 60s;

// Event loop timers may fire this much late, so the kernel can batch wake-ups.
inline constexpr Duration timerAccuracy = 1ms;

// The agent hears the host's outcome, a reaped broker's included, in time.
static_assert(notifyAnswerBudget + brokerReapGrace < agentReceiveLimit);
static_assert(brokerRunAllowance < notifyAnswerBudget);
static_assert(sightBound + brokerRunAllowance < notifyAnswerBudget);
static_assert(sightPassInterval < paneReadInterval);
// An agent that has not sent its request by then has given up already.
static_assert(requestDeadline <= agentReceiveLimit);
// The chain that runs: the host kills a broker notifyAnswerBudget after the
// accept and starts one with no less than brokerShortestRunAllowance left; the broker
// gives up on the keeper brokerAnswerMargin before that, answering "failed".
// A broker started last still has time to ask the keeper ...
static_assert(brokerAnswerMargin < brokerShortestRunAllowance);
static_assert(brokerShortestRunAllowance <= brokerRunAllowance);
static_assert(brokerAnswerMargin < keeperAnswerTimeout);
// ... one started at once holds the two server answers a first notification
// waits for; one started late may not, and says "failed".
static_assert(2 * serverReplyTimeout + brokerAnswerMargin < notifyAnswerBudget);
static_assert(2 * serverReplyTimeout < keeperAnswerTimeout);
// A broker started without a host's time (by hand) still answers within the
// agent's wait.
static_assert(keeperAnswerTimeout < agentReceiveLimit);
static_assert(serverReplyTimeout < serverStartTimeout);
// A broker's wait for the host's confirmation ends before the keeper stops
// waiting for the broker's: the keeper's connection starts after the host's
// clock, and a broker run by hand writes its status within keeperAnswerTimeout.
static_assert(notifyAnswerBudget + brokerReapGrace < keeperAnswerTimeout + keeperConnectionGrace);
static_assert(hostConfirmationWait < keeperConnectionGrace);
// A confirmation that reaches the next keeper comes before that one lets go
// of what its broker never confirmed.
static_assert(notifyAnswerBudget + brokerReapGrace + 2 * keeperConfirmLimit <
              keeperAnswerTimeout + keeperConnectionGrace);
// A Notify reply is awaited after its broker has stopped waiting.
static_assert(keeperAnswerTimeout + keeperConnectionGrace < notifyReplyTimeout);
// The click path: the broker's exchange ends before the host stops waiting
// for its report, which is before the keeper withdraws the notification.
static_assert(activationRequestTimeout < handOverReportDeadline);
static_assert(handOverReportDeadline < clickBound);
static_assert(coldLaunchWait < clickBound);
static_assert(clickChannelLimit < clickBound);
// Held notifications: the sweep runs many times within a lifetime.
static_assert(keeperSweep < silentServerLifetime && silentServerLifetime < notificationLifetime);
static_assert(timerAccuracy < brokerReapGrace);
// A spare's early connection to the keeper outlasts its wait for a command.
static_assert(spareBrokerIdle < keeperRequestWait);

} // namespace protocol::timing
