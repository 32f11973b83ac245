#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BrokerProcess.hpp"
#include "CorvalaneProtocol.hpp"
#include "EventLoop.hpp"

// Runs broker commands, one process per command, at most `maximumRunning`
// unanswered at a time; further commands wait in order. Each command has a
// deadline covering its wait and its run: a broker that has not answered by
// then is killed and the command ends in "failed".
class BrokerRunner {
public:
    using Completion = std::function<void(const std::string& outcome)>;

    BrokerRunner(EventLoop& loop, std::string executable, std::size_t maximumRunning);
    // Kills brokers whose command is unanswered; brokers that answered are left
    // to end on their own.
    ~BrokerRunner();
    BrokerRunner(const BrokerRunner&) = delete;
    BrokerRunner& operator=(const BrokerRunner&) = delete;

    // `done` runs exactly once with an outcome word, possibly before submit
    // returns (when the broker cannot be started).
    // `environment` ("NAME=value" entries) is added to the broker's own.
    void submit(const Message& command, std::chrono::milliseconds deadline, Completion done,
                std::vector<std::string> environment = {});

    std::size_t running() const noexcept { return running_; }
    std::size_t waiting() const noexcept { return waiting_.size(); }
    // Broker processes not yet reaped, answered or not.
    std::size_t processes() const noexcept { return processes_.size(); }

private:
    struct Job {
        Bytes frame;
        Completion done;
        std::vector<std::string> environment;
        EventSource deadline;
        bool started = false;
    };

    void startWaiting();
    bool start(std::uint64_t serial, Job& job);
    void complete(std::uint64_t serial, const std::string& outcome);
    void answered(std::uint64_t serial, const std::optional<std::string>& outcome);
    void exited(std::uint64_t serial);
    void expired(std::uint64_t serial);
    void releaseProcess(std::uint64_t serial);

    EventLoop& loop_;
    std::string executable_;
    std::size_t maximumRunning_;
    std::uint64_t nextSerial_ = 1;
    std::size_t running_ = 0;
    std::deque<std::uint64_t> waiting_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Job>> jobs_;
    std::unordered_map<std::uint64_t, std::unique_ptr<BrokerProcess>> processes_;
};
