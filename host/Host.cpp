#include "Host.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/epoll.h>
#include <sys/socket.h>

#include "AgentProcess.hpp"
#include "Attribution.hpp"
#include "BrokerCommands.hpp"
#include "DisplayableText.hpp"
#include "HostLimits.hpp"
#include "NotificationID.hpp"
#include "system/Socket.hpp"
#include "platform/KeeperClient.hpp"
#include "platform/KeeperInquiry.hpp"
#include "protocol/BrokerMessages.hpp"
#include "protocol/Timing.hpp"

using protocol::Outcome;

namespace {

// The terminal the agent runs in, for the notify log line: no paths, no text.
std::optional<std::string> describe(const TerminalContext& context)
{
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (context.remote) add("ssh to " + context.remote->host.value_or("an unnamed host"));
    if (context.emulator) add("terminal " + context.emulator->name + " pid " + std::to_string(context.emulator->pid));
    if (context.x11Window) add("x11 window " + std::to_string(*context.x11Window));
    if (context.tmux) add("tmux pane " + context.tmux->pane);
    if (context.kitty) add("kitty window " + context.kitty->id);
    if (context.konsole) add("konsole session " + std::to_string(context.konsole->session));
    if (context.gnomeTerminal) add("gnome-terminal screen");
    if (context.weztermPane) add("wezterm pane " + *context.weztermPane);
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace

Host::Host(sys::EventLoop& loop, ListeningSocket& listening, BrokerRunner& brokers, EventLog& log,
           std::size_t connectionCapacity, platform::Presentation presentation)
    : loop_(loop), listening_(listening), brokers_(brokers), log_(log), registry_(hostLimits::rememberedNotifications),
      connectionCapacity_(connectionCapacity), presentation_(presentation), home_(CorvalaneProtocol::homeDirectory()),
      focus_(
          [this](const std::string& notificationID, const FocusStep& step) {
              LogEvent event("focus", step.acted ? "done" : "not_done", step.detail);
              event.notificationID = notificationID;
              log_.write(event);
              if (!step.acted) return;
              const std::lock_guard lock(focusedMutex_);
              if (focused_.size() >= hostLimits::maximumConnections) focused_.clear();
              focused_.insert(notificationID);
          },
          desktopSession(processEnvironment()), installedWindowStepFiles(), ::geteuid()),
      withdrawals_(hostLimits::maximumConnections), snapshots_(hostLimits::maximumConnections),
      reasons_(hostLimits::maximumConnections)
{
}

void Host::start()
{
    acceptSource_ = loop_.addIo(listening_.descriptor(), EPOLLIN, [this](std::uint32_t) { acceptWaiting(); });
    log_.write(LogEvent("listening", std::nullopt,
                        listening_.path() + (listening_.inherited() ? " (from systemd)" : "")));

    brokers_.submit(protocol::encode(protocol::AuthorizeCommand{}), BrokerRunner::Clock::now() + timing::authorizeDeadline,
                    [this](const BrokerRunner::Ending& ending) {
                        LogEvent event("authorize", ending.outcome, ending.why);
                        if (ending.outcome == Outcome::delivered || ending.why) return log_.write(event);
                        logWithReason(std::move(event), [](SessionDiagnosis& diagnosis) {
                            return diagnosis.notAuthorized();
                        });
                    });
}

void Host::acceptWaiting()
{
    for (;;) {
        sys::UniqueFd client(::accept4(listening_.descriptor(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                std::fprintf(stderr, "corvalane-host: accept: %s\n", std::strerror(errno));
                pauseAccepting();
            }
            return;
        }
        const std::optional<sys::PeerCredentials> peer = sys::peerCredentials(client.get());
        if (!peer || peer->uid != ::geteuid()) {
            // Closed without a word: another user learns nothing from us.
            log_.write(LogEvent("refused", std::nullopt,
                                peer ? "peer uid " + std::to_string(peer->uid) : std::string("peer unknown")));
            continue;
        }
        const std::uint64_t serial = nextSerial_++;
        connections_.emplace(serial, std::make_unique<Connection>(loop_, std::move(client), serial, peer->pid,
                                                                   static_cast<ConnectionDelegate&>(*this)));
        if (connections_.size() > connectionCapacity_) displaceOldestSilent();
    }
}

void Host::pauseAccepting()
{
    // EMFILE and the like: pause rather than spin on a listening socket that
    // stays readable.
    acceptSource_.disable();
    retryAccept_ = loop_.addTimer(timing::acceptRetryDelay, [this] { acceptSource_.enable(); });
}

void Host::displaceOldestSilent()
{
    for (const auto& [serial, connection] : connections_) {
        if (connection->awaitingRequest()) {
            // Finishes, and leaves the map, inside this call.
            connection->displace();
            return;
        }
    }
}

void Host::requestReceived(Connection& connection, const Bytes& frame)
{
    std::optional<protocol::Request> request;
    try {
        request = protocol::checkRequest(CorvalaneProtocol::decodeFrame(frame));
    } catch (...) {
        request.reset();
    }
    if (!request) {
        log_.write(LogEvent("malformed", Outcome::failed, "not a valid request"));
        connection.answer(Outcome::failed);
        return;
    }
    try {
        std::visit([&](const auto& typed) { serve(connection, typed); }, *request);
    } catch (const std::exception& failure) {
        // No randomness, no memory: the agent still gets its one answer.
        std::fprintf(stderr, "corvalane-host: %s\n", failure.what());
        connection.answer(Outcome::failed);
    }
}

void Host::requestRefused(Connection& connection, Refusal refusal)
{
    switch (refusal) {
    case Refusal::invalidLength:
        log_.write(LogEvent("malformed", Outcome::failed, "frame length " + std::to_string(connection.announcedLength())));
        return;
    case Refusal::deadline:
        log_.write(LogEvent("incomplete", Outcome::failed, "no whole request in time"));
        return;
    case Refusal::ended:
        // corvalane-notify connects first and sends nothing when its request
        // does not fit one frame.
        log_.write(LogEvent("abandoned", std::nullopt,
                            connection.receivedAnything()
                                ? "client left before its request was whole"
                                : "client closed without sending a byte: corvalane-notify does so when the title and "
                                  "summary do not fit one request (16384 bytes), and prints \"failed\""));
        return;
    case Refusal::readError: log_.write(LogEvent("abandoned", std::nullopt, "read error")); return;
    case Refusal::displaced:
        log_.write(LogEvent("incomplete", Outcome::failed, "no whole request yet, and the connection limit was reached"));
        return;
    }
}

void Host::connectionFinished(Connection& connection)
{
    auto node = connections_.extract(connection.serial());
    // Called from inside the connection's own handlers.
    if (!node.empty()) loop_.releaseLater(std::shared_ptr<Connection>(std::move(node.mapped())));
}

void Host::serve(Connection& connection, const protocol::NotifyRequest& request)
{
    if (!CorvalaneProtocol::validOpaqueID(request.runtimeID)) {
        log_.write(LogEvent("notify", Outcome::unavailable,
                            "runtime_id is not an identifier (unpadded base64url of 16 to 96 bytes; see "
                            "corvalane-host --check)"));
        connection.answer(Outcome::unavailable);
        return;
    }
    // Reading the agent's process may be slow; the loop does not wait for it.
    const std::uint64_t serial = connection.serial();
    const pid_t agent = connection.peer();
    const bool taken = snapshots_.post(
        [this, serial, agent, request] {
            TerminalContext context = agentContext(agent);
            onLoop([this, serial, request, context = std::move(context)]() mutable {
                present(serial, request, std::move(context));
            });
        },
        // Where it runs is for the click only; the notification goes without.
        [this, serial, request](const char*) { onLoop([this, serial, request] { present(serial, request, {}); }); });
    // With no worker free, the notification goes without where its agent runs.
    if (!taken) present(serial, request, {});
}

void Host::present(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context)
{
    try {
        startPresenting(serial, request, std::move(context));
    } catch (const std::exception& failure) {
        // Before a broker took it (no randomness, no memory): nothing is shown.
        LogEvent event("notify", Outcome::failed, std::string("the host could not start it: ") + failure.what());
        event.runtime = displayable::runtimeLabel(request.runtimeID);
        log_.write(event);
        answer(serial, Outcome::failed);
    }
}

void Host::startPresenting(std::uint64_t serial, const protocol::NotifyRequest& request, TerminalContext context)
{
    // A connection being served waits for its answer: it is still here.
    const auto found = connections_.find(serial);
    if (found == connections_.end()) return;
    const Connection& connection = *found->second;
    const std::string notificationID = freshNotificationID();
    const Message command =
        presentCommand(notificationID, request, attribution(context, request.runtimeID, home_));
    // The broker, and the keeper it leaves behind, hand a click to this terminal.
    std::vector<std::string> brokerEnvironment;
    if (context.emulator && context.emulator->applicationID)
        brokerEnvironment.push_back(protocol::terminalApplicationEntry(*context.emulator->applicationID));
    for (std::string& entry : platform::presentationEnvironmentEntries(presentation_))
        brokerEnvironment.push_back(std::move(entry));
    LogEvent event("notify");
    event.detail = describe(context);
    event.runtime = displayable::runtimeLabel(request.runtimeID);
    event.notificationID = notificationID;
    event.title = command["title"].get<std::string>();
    event.summary = command["visible_summary"].get<std::string>();
    // The client's clock started at its connect, not when its request was whole.
    brokers_.submit(command, connection.acceptedAt() + timing::notifyAnswerBudget,
                    [this, serial, event, runtimeID = request.runtimeID, context = std::move(context)](
                        BrokerRunner::Ending ending) mutable {
                        const std::string id = *event.notificationID;
                        // The notification stands only for an agent about to
                        // hear "delivered": confirmed right before the reply.
                        if (ending.outcome == Outcome::delivered && !(awaitsAnswer(serial) && ending.confirm())) {
                            ending.outcome = Outcome::failed;
                            ending.why = "\"delivered\" could no longer be passed on";
                            ending.brokerUnheard = true;
                        }
                        if (ending.outcome == Outcome::delivered) {
                            // It took the place of the agent's older one, whose click can no longer come.
                            if (presentation_.replace) registry_.forgetRuntime(runtimeID);
                            registry_.remember(id, runtimeID, context);
                        }
                        event.outcome = std::string(protocol::toWord(ending.outcome));
                        if (ending.why) event.detail = ending.why;
                        if (ending.outcome == Outcome::delivered || ending.why) log_.write(event);
                        else logWithReason(event, [id](SessionDiagnosis& diagnosis) {
                            return diagnosis.presentFailed(id);
                        });
                        if (ending.outcome == Outcome::delivered) {
                            answer(serial, ending.outcome, [this, id] {
                                withdraw(id, "the agent did not take \"delivered\" in time");
                            });
                        } else {
                            answer(serial, ending.outcome);
                            // It may have shown the notification before it was stopped.
                            if (ending.brokerUnheard) withdraw(id, "the broker's word never came");
                        }
                    },
                    std::move(brokerEnvironment));
}

void Host::serve(Connection& connection, const protocol::ActivateRequest& request)
{
    const std::uint64_t serial = connection.serial();
    const std::string id = request.notificationID;
    if (!registry_.runtimeOf(id) && CorvalaneProtocol::validOpaqueID(id)) {
        // Presented by a host that ran before this one? The session's keeper
        // still holds it then, and its click is as good as ours.
        const bool taken = reasons_.post(
            [this, serial, id] {
                const bool held = platform::keeperHolds(id, timing::keeperWithdrawLimit).value_or(false);
                onLoop([this, serial, id, held] { activate(serial, id, held); });
            },
            [this, serial, id](const char*) { onLoop([this, serial, id] { activate(serial, id, false); }); });
        if (taken) return;
    }
    activate(serial, id, false);
}

void Host::activate(std::uint64_t serial, const std::string& notificationID, bool heldFromBefore)
{
    const Outcome outcome = judgeActivation(notificationID, heldFromBefore);
    // The answer goes first; bringing the terminal forward never delays it.
    answer(serial, outcome);
    if (outcome != Outcome::delivered) return;
    if (std::optional<TerminalContext> context = registry_.contextOf(notificationID))
        focus_.bringForward(notificationID, std::move(*context));
    awaitHandOver(notificationID);
}

TerminalContext Host::agentContext(pid_t agent) const
{
    // The agent tool waits for this answer, so its pid is still its own.
    const std::optional<AgentProcess> process = readAgentProcess("/proc", agent, ::geteuid());
    if (!process) return {};
    return terminalContext(*process);
}

void Host::awaitHandOver(const std::string& notificationID)
{
    if (awaitingHandOver_.size() >= hostLimits::maximumConnections) return;
    awaitingHandOver_[notificationID] = loop_.addTimer(timing::handOverReportDeadline, [this, notificationID] {
        bool focused = false;
        {
            const std::lock_guard lock(focusedMutex_);
            focused = focused_.erase(notificationID) > 0;
        }
        if (!focused) {
            LogEvent event("activation_yielded", std::nullopt,
                           "missing: the broker handed the click to no terminal, and no focus step brought it "
                           "forward (is the terminal application running?)");
            event.notificationID = notificationID;
            log_.write(event);
        }
        const auto found = awaitingHandOver_.find(notificationID);
        if (found != awaitingHandOver_.end()) {
            // Released after this handler returns.
            loop_.releaseLater(std::make_shared<sys::EventSource>(std::move(found->second)));
            awaitingHandOver_.erase(found);
        }
    });
}

void Host::logWithReason(LogEvent event, std::function<std::string(SessionDiagnosis&)> find)
{
    auto shared = std::make_shared<LogEvent>(std::move(event));
    const auto logWith = [this, shared](std::string reason) {
        onLoop([this, shared, reason = std::move(reason)] {
            shared->detail = reason;
            log_.write(*shared);
        });
    };
    const bool taken = reasons_.post([logWith, this, find = std::move(find)] { logWith(find(diagnosis_)); },
                                     [logWith](const char* what) {
                                         logWith(std::string("not found: looking failed: ") + what);
                                     });
    if (!taken) {
        shared->detail = "not looked for: too many failures at once";
        log_.write(*shared);
    }
}

void Host::serve(Connection& connection, const protocol::ActivationYieldedRequest& request)
{
    // A report only: it is taken whatever it names, and the broker drops the
    // answer. The log still tells whether the id is one of ours.
    const std::optional<std::string> runtime = registry_.runtimeOf(request.notificationID);
    awaitingHandOver_.erase(request.notificationID);
    logActivation("activation_yielded", Outcome::delivered, request.notificationID, runtime);
    connection.answer(Outcome::delivered);
}

Outcome Host::judgeActivation(const std::string& notificationID, bool heldFromBefore)
{
    const std::optional<std::string> runtime = registry_.runtimeOf(notificationID);
    const Outcome outcome = runtime || heldFromBefore ? Outcome::delivered : Outcome::unavailable;
    logActivation("activate", outcome, notificationID, runtime,
                  heldFromBefore ? "presented before this host started; the session's keeper still shows it"
                                 : "not a notification of this host");
    return outcome;
}

void Host::logActivation(const std::string& operation, Outcome outcome, const std::string& notificationID,
                         const std::optional<std::string>& runtime, const std::string& otherwise)
{
    LogEvent event(operation, outcome);
    if (runtime) event.runtime = displayable::runtimeLabel(*runtime);
    else event.detail = otherwise;
    // Only identifiers reach the log; other strings could forge lines.
    event.notificationID = CorvalaneProtocol::validOpaqueID(notificationID);
    log_.write(event);
}

bool Host::awaitsAnswer(std::uint64_t serial) const
{
    const auto found = connections_.find(serial);
    return found != connections_.end() && found->second->awaitingAnswer();
}

void Host::answer(std::uint64_t serial, Outcome outcome, std::function<void()> unheard)
{
    const auto found = connections_.find(serial);
    if (found != connections_.end()) found->second->answer(outcome, std::move(unheard));
    else if (unheard) unheard();
}

void Host::onLoop(std::function<void()> work)
{
    // The host ends on the loop's thread, so the check cannot race its end.
    loop_.async([alive = std::weak_ptr<void>(alive_), work = std::move(work)] {
        if (!alive.expired()) work();
    });
}

void Host::withdraw(const std::string& notificationID, const std::string& why, int attempt)
{
    const auto report = [this, notificationID, why, attempt](bool done, const std::string& result) {
        const std::string tries = attempt > 1 ? " (attempt " + std::to_string(attempt) + ")" : "";
        LogEvent event("withdraw", done ? "done" : "not_done", why + "; " + result + tries);
        event.notificationID = notificationID;
        log_.write(event);
    };
    // A keeper that is busy or briefly unreachable is asked again, a few
    // times, each after twice as long: the notification would otherwise stay.
    const auto retry = [this, report, notificationID, why, attempt](const std::string& result) {
        if (attempt >= hostLimits::withdrawAttempts) return report(false, result);
        loop_.asyncAfter(timing::keeperWithdrawRetry * (1 << (attempt - 1)),
                         [this, alive = std::weak_ptr<void>(alive_), notificationID, why, attempt] {
                             if (!alive.expired()) withdraw(notificationID, why, attempt + 1);
                         });
    };
    const bool taken = withdrawals_.post(
        [this, report, retry, notificationID] {
            const std::optional<std::size_t> withdrawn =
                platform::withdrawThroughKeeper(notificationID, timing::keeperWithdrawLimit);
            onLoop([this, report, retry, notificationID, withdrawn] {
                if (!withdrawn) return retry("the notification keeper could not be asked");
                // No longer shown, it cannot be clicked: an "activate" for it is forged.
                registry_.forget(notificationID);
                report(true, std::to_string(*withdrawn) + " withdrawn");
            });
        },
        [this, retry](const char* what) {
            onLoop([retry, result = std::string("asking the keeper failed: ") + what] { retry(result); });
        });
    if (!taken) retry("too many withdrawals waiting");
}
