#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "BrokerProcess.hpp"
#include "protocol/BrokerHandOver.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "system/EventLoop.hpp"

namespace host {

// Runs broker commands, one process per command, at most `maximumRunning`
// unanswered at a time; further commands wait in order. Each command goes to
// a spare: a broker started before the command came, which has done its
// start-up and connected to the session's keeper while it waited. One spare
// is kept waiting while the host serves (a command came within
// `spares.idle`), up to `spares.most` while commands wait and for
// `spares.burst` after; none once it is idle. A spare that took a command is
// replaced `spares.replacement` after its answer unless a command waits. A
// spare that dies is replaced and never handed a command. Every
// command has a time by which its outcome must be known:
// - a command that could not start a broker with its run allowance left before
//   that time is refused at once ("failed"), rather than left to time out; the
//   allowance follows the brokers' recent run time, within `allowance`'s
//   bounds, so a burst against a quick server is queued, not turned away;
// - a waiting command whose last useful start passes is refused then;
// - a broker that has not answered by that time has its process group killed;
//   an answer it wrote before it died still counts ("delivered" stays true),
//   otherwise the command ends in "failed", as does a "delivered" read after
//   the kill: only a live broker can make its notification stand.
class BrokerRunner {
public:
    using Clock = std::chrono::steady_clock;
    struct Ending {
        protocol::Outcome outcome;
        // For "failed" without a broker's word, why.
        std::optional<std::string> why;
        // A broker ran and its word is unknown: whatever it did before it
        // died (a notification shown) may stand.
        bool brokerUnheard = false;
        // With a broker's "delivered": makes its notification stand, to be
        // called right before the word is passed on, and only then. False
        // when it can no longer be confirmed (too late, the broker gone):
        // the notification is withdrawn then. Valid only during the call,
        // which passes the word on before it returns: the broker is then
        // told it was, and reads both once the call has returned.
        std::function<bool()> confirm = {};
    };
    using Completion = std::function<void(const Ending& ending)>;

    struct Allowance {
        std::chrono::milliseconds shortest;
        std::chrono::milliseconds longest;
    };
    struct Spares {
        std::size_t most;
        // No spare once no command has come for this long.
        std::chrono::milliseconds idle;
        // Spares for a burst stay this long after the last command that had to wait.
        std::chrono::milliseconds burst;
        // A spare that answered is replaced this long after, when no command waits.
        std::chrono::milliseconds replacement{0};
    };
    // `environment` ("NAME=value" entries) is added to every broker's own:
    // what holds for all of this host's commands (its confirmation).
    BrokerRunner(sys::EventLoop& loop, std::string executable, std::vector<std::string> environment,
                 std::size_t maximumRunning, Allowance allowance, std::chrono::milliseconds reapGrace, Spares spares);
    // Kills brokers whose command is unanswered, and every spare; brokers
    // that answered are left to end on their own.
    ~BrokerRunner();
    BrokerRunner(const BrokerRunner&) = delete;
    BrokerRunner& operator=(const BrokerRunner&) = delete;

    // What a command needs beyond its keys and its time, as its broker is handed it.
    struct Beside {
        // The terminal application a click on the notification is handed to, or empty.
        std::string terminal;
        protocol::Presentation presentation;
    };
    // `done` runs exactly once, possibly before submit returns (a refusal, or
    // a broker that cannot be started). `agentConnection`, asked as the
    // command is handed over, gives the descriptor of the connection waiting
    // for the word (or -1): the broker holds a copy, to finish the answer
    // should the host die between confirming a "delivered" and passing it on.
    using AgentConnection = std::function<int()>;
    void submit(const Message& command, Clock::time_point answerBy, Completion done, Beside beside = {},
                AgentConnection agentConnection = {});

    std::size_t running() const noexcept { return running_; }
    std::size_t waiting() const noexcept { return waiting_.size(); }
    std::size_t spares() const noexcept { return spares_.size(); }
    // Broker processes not yet reaped, spares included, answered or not.
    std::size_t processes() const noexcept { return processes_.size(); }

private:
    enum class Stage { waiting, running, stopping };
    struct Job {
        Bytes frame;
        Completion done;
        Beside beside;
        AgentConnection agentConnection;
        Clock::time_point answerBy;
        Clock::time_point startedAt;
        sys::EventSource timer;
        Stage stage = Stage::waiting;
        // Its broker, once handed over.
        std::uint64_t process = 0;
    };
    struct Broker {
        std::unique_ptr<BrokerProcess> process;
        // The command it was handed; 0 while it is a spare.
        std::uint64_t job = 0;
    };

    Clock::duration runAllowance() const;
    // The latest moment `job` may start and still be answered before it is due.
    Clock::time_point lastStart(const Job& job) const;
    bool startsInTime(Clock::time_point answerBy) const;
    void startWaiting();
    bool start(std::uint64_t serial, Job& job);
    // A spare to hand a command to: a ready one first; one started now when none waits.
    std::optional<std::uint64_t> takeSpare();
    std::optional<std::uint64_t> startBroker();
    // Commands wait for a slot, or did a moment ago.
    bool inBurst(Clock::time_point now) const;
    // Starts or ends spares until there are as many as the host wants now.
    void keepSpares();
    // The same, after the replacement pause when no burst is on.
    void keepSparesSoon();
    std::size_t sparesWanted() const;
    void complete(std::uint64_t serial, protocol::Outcome outcome, const std::optional<std::string>& why,
                  std::function<bool()> confirm = {});
    void answered(std::uint64_t serial, std::optional<protocol::Outcome> outcome);
    void exited(std::uint64_t process);
    void timerFired(std::uint64_t serial);
    void releaseProcess(std::uint64_t process);
    void measure(Clock::duration run);
    BrokerProcess* processOf(const Job& job);

    sys::EventLoop& loop_;
    std::string executable_;
    std::vector<std::string> environment_;
    std::size_t maximumRunning_;
    Allowance allowance_;
    std::chrono::milliseconds reapGrace_;
    Spares sparePolicy_;
    // A running estimate of how long a broker holds its slot; a stand-in
    // until the first broker has finished.
    Clock::duration typicalRun_;
    bool measured_ = false;
    std::uint64_t nextSerial_ = 1;
    std::size_t running_ = 0;
    std::deque<std::uint64_t> waiting_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Job>> jobs_;
    std::unordered_map<std::uint64_t, Broker> processes_;
    // Spare processes, oldest first.
    std::deque<std::uint64_t> spares_;
    // The host serves for sparePolicy_.idle after each command; this ends it.
    Clock::time_point lastCommand_{};
    sys::EventSource serving_;
    // The last time a command had to wait for a slot; a burst's spares stay a while after it.
    Clock::time_point lastWait_{};
    sys::EventSource bursting_;
    // Replaces the spare that took the last command, shortly after its answer.
    sys::EventSource replacing_;
    bool replacementDue_ = false;
};

} // namespace host
