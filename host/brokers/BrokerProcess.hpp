#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "protocol/BrokerHandOver.hpp"
#include "protocol/FrameReader.hpp"
#include "system/EventLoop.hpp"
#include "system/UniqueFd.hpp"

namespace host {

// One broker process, started without a shell before there is a command for
// it (a spare), with its standard input and output on pipes, its standard
// error shared with the host, and a channel to the host
// (protocol::handOverDescriptor). Handed one command, it is read for one
// status frame. The process is reaped whenever it exits, independently of
// its answer (a broker ends right after answering; what keeps its
// notification clickable is a process of its own that the host neither
// starts nor reaps).
class BrokerProcess {
public:
    struct Callbacks {
        // Once, when the spare says it waits; it may be handed its command before.
        std::function<void()> ready;
        // Once, after a command was handed over: the status, or nothing when
        // the broker gave no valid status frame before closing its output.
        std::function<void(std::optional<protocol::Outcome> outcome)> answered;
        // Once, after the process was reaped, handed a command or not.
        std::function<void()> exited;
    };

    // Throws std::system_error when the process cannot be started.
    // `environment` entries ("NAME=value") replace or extend the host's own,
    // and protocol::handOverEnvironment is added.
    BrokerProcess(sys::EventLoop& loop, const std::string& executable, const std::vector<std::string>& environment,
                  Callbacks callbacks);
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Hands the spare its command: `handOver` on the channel, with a copy of
    // `agentConnection` (unless -1) beside it, then `commandFrame` on its
    // input, which takes the frame. False when the spare is gone (it died,
    // or closed its channel): then nothing was handed over, the frame is
    // left as it was, and the spare is killed.
    bool handOver(Bytes& commandFrame, const protocol::HandOver& handOver, int agentConnection);

    pid_t pid() const noexcept { return pid_; }
    bool isSpare() const noexcept { return !handed_; }
    bool isReady() const noexcept { return ready_; }
    bool hasAnswered() const noexcept { return answered_; }
    bool hasExited() const noexcept { return exited_; }

    // Writes the host's confirmation of a "delivered" to the broker's input,
    // which stays open after the command for that; true when the broker can
    // read it. The broker reads it once the input is closed, by finishInput
    // after the word is passed on. See protocol::hostConfirmsEnvironment.
    bool confirm();
    // After the word is passed on: says so behind a confirmation
    // (protocol::hostReplied), then closes the input. A "delivered" the
    // broker waits for has its confirmation now, or never.
    void finishInput() noexcept;
    void closeInput() noexcept;

    // Kills the broker's process group but keeps reading: whatever the broker
    // wrote before it died is still its answer, delivered once it is reaped.
    void stop();
    // Stops waiting for the answer and kills the process group; the process
    // is still reaped.
    void abandon();

private:
    void channelReadable();
    void writeCommand();
    void readStatus();
    void reaped();
    void deliver(std::optional<protocol::Outcome> outcome);
    // Safe only while the leader is not reaped: its id cannot name another group then.
    void killGroup() noexcept;

    Callbacks callbacks_;
    Bytes command_;
    std::size_t commandWritten_ = 0;
    sys::UniqueFd input_;
    sys::UniqueFd output_;
    // To the broker, until it ends.
    sys::UniqueFd channel_;
    FrameReader reader_;
    pid_t pid_ = -1;
    bool handed_ = false;
    bool ready_ = false;
    bool answered_ = false;
    bool confirmed_ = false;
    bool exited_ = false;
    sys::EventLoop& loop_;
    sys::EventSource channelSource_;
    sys::EventSource inputSource_;
    sys::EventSource outputSource_;
    sys::EventSource child_;
};

} // namespace host
