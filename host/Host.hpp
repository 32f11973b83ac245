#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <sys/types.h>

#include "BrokerRunner.hpp"
#include "Connection.hpp"
#include "EventLog.hpp"
#include "system/EventLoop.hpp"
#include "ListeningSocket.hpp"
#include "NotificationRegistry.hpp"
#include "protocol/AgentMessages.hpp"
#include "SerialWorker.hpp"
#include "SessionDiagnosis.hpp"
#include "platform/Presentation.hpp"
#include "TerminalContext.hpp"
#include "focus/TerminalFocus.hpp"

// The reference host: accepts agents and brokers on the listening socket,
// answers each request with one status word, and runs a broker for each
// notification. Everything runs on the one event-loop thread.
class Host final : private ConnectionDelegate {
public:
    // At most `connectionCapacity` clients are held at a time; every
    // notification is shown as `presentation` says.
    Host(sys::EventLoop& loop, ListeningSocket& listening, BrokerRunner& brokers, EventLog& log,
         std::size_t connectionCapacity, platform::Presentation presentation = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs the start-up "authorize" and begins accepting.
    void start();

private:
    void acceptWaiting();
    void pauseAccepting();
    // Over capacity: the oldest client without a whole request makes room.
    void displaceOldestSilent();

    void requestReceived(Connection& connection, const Bytes& frame) override;
    void requestRefused(Connection& connection, Refusal refusal) override;
    void connectionFinished(Connection& connection) override;

    void serve(Connection& connection, const protocol::NotifyRequest& request);
    void serve(Connection& connection, const protocol::ActivateRequest& request);
    void serve(Connection& connection, const protocol::ActivationYieldedRequest& request);
    // Answers "activate" for connection `serial` and brings the terminal
    // forward; `heldFromBefore`: the keeper holds it for an earlier host.
    void activate(std::uint64_t serial, const std::string& notificationID, bool heldFromBefore);
    // The answer to "activate", logged.
    protocol::Outcome judgeActivation(const std::string& notificationID, bool heldFromBefore);
    void logActivation(const std::string& operation, protocol::Outcome outcome, const std::string& notificationID,
                       const std::optional<std::string>& runtime,
                       const std::string& otherwise = "not a notification of this host");
    // The client of `serial` is still there and has not been answered.
    bool awaitsAnswer(std::uint64_t serial) const;
    // `unheard` runs when the client cannot have read the answer.
    void answer(std::uint64_t serial, protocol::Outcome outcome, std::function<void()> unheard = {});
    // Runs `work` on the loop's thread if the host is still there; from a worker.
    void onLoop(std::function<void()> work);
    // Has the session's keeper withdraw notification `notificationID`, on a
    // worker, because the word its agent heard says it is not shown. Retried
    // when the keeper cannot be asked; `attempt` counts from 1.
    void withdraw(const std::string& notificationID, const std::string& why, int attempt = 1);
    // Has a broker present the notification of connection `serial`.
    // Fails the request when the host cannot hand it to a broker.
    void present(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context);
    void startPresenting(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context);
    // Where the agent with pid `agent` runs, from its process; on a worker.
    TerminalContext agentContext(pid_t agent) const;
    // Logs when no "activation_yielded" follows a delivered "activate".
    void awaitHandOver(const std::string& notificationID);
    // Logs `event`, a word other than "delivered" that the broker gave no
    // reason for, once the reason is found, on a worker.
    void logWithReason(LogEvent event, std::function<std::string(SessionDiagnosis&)> find);

    sys::EventLoop& loop_;
    ListeningSocket& listening_;
    BrokerRunner& brokers_;
    EventLog& log_;
    NotificationRegistry registry_;
    sys::EventSource acceptSource_;
    sys::EventSource retryAccept_;
    std::size_t connectionCapacity_;
    platform::Presentation presentation_;
    std::uint64_t nextSerial_ = 1;
    // In accept order (serials grow).
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::string home_;
    std::unordered_map<std::string, sys::EventSource> awaitingHandOver_;
    // Notifications whose terminal a focus step brought forward: the host did
    // the work, so a missing hand-over is no fault. Written by the focus worker.
    std::mutex focusedMutex_;
    std::unordered_set<std::string> focused_;
    TerminalFocus focus_;
    std::shared_ptr<void> alive_ = std::make_shared<char>();
    SerialWorker withdrawals_;
    SerialWorker snapshots_;
    SessionDiagnosis diagnosis_;
    SerialWorker reasons_;
};
