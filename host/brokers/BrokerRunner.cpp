#include "BrokerRunner.hpp"

#include "protocol/BrokerHandOver.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

namespace host {

namespace {

using namespace std::chrono_literals;
using protocol::Outcome;

std::chrono::microseconds until(BrokerRunner::Clock::time_point when)
{
    return std::max(std::chrono::duration_cast<std::chrono::microseconds>(when - BrokerRunner::Clock::now()), 0us);
}

const std::string busy = "host busy: no broker could start soon enough";

} // namespace

BrokerRunner::BrokerRunner(sys::EventLoop& loop, std::string executable, std::size_t maximumRunning,
                           Allowance allowance, std::chrono::milliseconds reapGrace)
    : loop_(loop), executable_(std::move(executable)), maximumRunning_(maximumRunning), allowance_(allowance),
      reapGrace_(reapGrace), typicalRun_(allowance.longest / 2)
{
}

BrokerRunner::~BrokerRunner()
{
    for (auto& [serial, process] : processes_)
        if (!process->hasAnswered()) process->abandon();
}

BrokerRunner::Clock::duration BrokerRunner::runAllowance() const
{
    // Until a broker has finished, typicalRun_ stands at half the longest:
    // a first notification, which may have to start the keeper, gets all of it.
    return std::clamp<Clock::duration>(typicalRun_ * 4, allowance_.shortest, allowance_.longest);
}

BrokerRunner::Clock::time_point BrokerRunner::lastStart(const Job& job) const
{
    return job.answerBy - runAllowance();
}

bool BrokerRunner::startsInTime(Clock::time_point answerBy) const
{
    // Slots free up about once per typical run; a command this far back in
    // the queue starts after that many rounds.
    const std::size_t ahead = waiting_.size() + (running_ < maximumRunning_ ? 0 : 1);
    const auto rounds = static_cast<Clock::rep>((ahead + maximumRunning_ - 1) / maximumRunning_);
    return Clock::now() + typicalRun_ * rounds + runAllowance() <= answerBy;
}

void BrokerRunner::submit(const Message& command, Clock::time_point answerBy, Completion done,
                          std::vector<std::string> environment, AgentConnection agentConnection)
{
    if (!startsInTime(answerBy)) {
        done({Outcome::failed, busy});
        return;
    }
    auto job = std::make_unique<Job>();
    try {
        job->frame = CorvalaneProtocol::frame(command);
    } catch (const std::exception&) {
        done({Outcome::failed, "the command does not fit a frame"});
        return;
    }
    const std::uint64_t serial = nextSerial_++;
    job->done = std::move(done);
    job->environment = std::move(environment);
    job->agentConnection = std::move(agentConnection);
    job->answerBy = answerBy;
    job->timer = loop_.addTimer(until(lastStart(*job)), [this, serial] { timerFired(serial); });
    jobs_.emplace(serial, std::move(job));
    waiting_.push_back(serial);
    startWaiting();
}

void BrokerRunner::startWaiting()
{
    while (running_ < maximumRunning_ && !waiting_.empty()) {
        const std::uint64_t serial = waiting_.front();
        waiting_.pop_front();
        const auto found = jobs_.find(serial);
        if (found == jobs_.end()) continue;
        if (Clock::now() > lastStart(*found->second)) {
            complete(serial, Outcome::failed, busy);
            continue;
        }
        if (!start(serial, *found->second)) complete(serial, Outcome::failed, "the broker could not be started");
    }
}

bool BrokerRunner::start(std::uint64_t serial, Job& job)
{
    try {
        // The broker's own waits end in time to answer before it is killed.
        std::vector<std::string> environment = job.environment;
        environment.push_back(protocol::answerByEntry(job.answerBy));
        environment.push_back(protocol::hostConfirmsEntry());
        const int agent = job.agentConnection ? job.agentConnection() : -1;
        if (agent >= 0) environment.push_back(protocol::agentReplyEntry());
        auto process = std::make_unique<BrokerProcess>(
            loop_, executable_, job.frame, environment, agent,
            BrokerProcess::Callbacks{
                [this, serial](std::optional<Outcome> outcome) { answered(serial, outcome); },
                [this, serial] { exited(serial); },
            });
        processes_.emplace(serial, std::move(process));
    } catch (const std::system_error&) {
        return false;
    }
    job.stage = Stage::running;
    job.startedAt = Clock::now();
    job.timer.rearm(until(job.answerBy));
    ++running_;
    return true;
}

void BrokerRunner::complete(std::uint64_t serial, Outcome outcome, const std::optional<std::string>& why,
                            std::function<bool()> confirm)
{
    auto node = jobs_.extract(serial);
    if (node.empty()) return;
    std::unique_ptr<Job> job = std::move(node.mapped());
    if (job->stage == Stage::waiting) {
        std::erase(waiting_, serial);
    } else {
        --running_;
        measure(Clock::now() - job->startedAt);
    }
    job->timer.disable();
    const bool brokerUnheard = job->stage != Stage::waiting && why.has_value();
    Completion done = std::move(job->done);
    // This may run inside the job's own timer handler.
    loop_.releaseLater(std::shared_ptr<Job>(std::move(job)));
    done({outcome, why, brokerUnheard, std::move(confirm)});
}

void BrokerRunner::measure(Clock::duration run)
{
    // An exponential average: recent runs count most. One command that may
    // wait on the user ("authorize") must not make every notify look hopeless.
    // The first run replaces the stand-in outright: averaged with it, a burst
    // soon after start would be refused on a guess, not on what was measured.
    const Clock::duration capped = std::min<Clock::duration>(run, allowance_.longest * 2);
    typicalRun_ = measured_ ? (typicalRun_ * 3 + capped) / 4 : capped;
    measured_ = true;
}

void BrokerRunner::answered(std::uint64_t serial, std::optional<Outcome> outcome)
{
    const auto job = jobs_.find(serial);
    const bool late = job != jobs_.end() && job->second->stage == Stage::stopping;
    if (outcome == Outcome::delivered && !late && job != jobs_.end()) {
        // The broker waits for this until brokerReapGrace past its time; a
        // confirmation later than that time might come too late.
        const Clock::time_point answerBy = job->second->answerBy;
        complete(serial, Outcome::delivered, std::nullopt, [this, serial, answerBy] {
            const auto process = processes_.find(serial);
            return Clock::now() < answerBy && process != processes_.end() && process->second->confirm();
        });
    } else if (outcome && !(late && outcome == Outcome::delivered)) {
        complete(serial, *outcome, std::nullopt);
    } else {
        complete(serial, Outcome::failed, late ? "the broker did not answer in time" : "the broker gave no status");
    }
    const auto found = processes_.find(serial);
    if (found != processes_.end()) {
        // Not confirmed by now, never; one that was has been passed on.
        found->second->finishInput();
        if (found->second->hasExited()) releaseProcess(serial);
    }
    startWaiting();
}

void BrokerRunner::exited(std::uint64_t serial)
{
    const auto found = processes_.find(serial);
    if (found != processes_.end() && found->second->hasAnswered()) releaseProcess(serial);
}

void BrokerRunner::timerFired(std::uint64_t serial)
{
    const auto job = jobs_.find(serial);
    if (job == jobs_.end()) return;
    const auto process = processes_.find(serial);
    switch (job->second->stage) {
    case Stage::waiting:
        // The allowance may have shrunk since this was armed.
        if (const Clock::time_point latest = lastStart(*job->second); Clock::now() < latest) {
            job->second->timer.rearm(until(latest));
            return;
        }
        complete(serial, Outcome::failed, busy);
        break;
    case Stage::running:
        // Its answer may already be written: kill, then read what it left
        // once it is reaped, shortly.
        job->second->stage = Stage::stopping;
        job->second->timer.rearm(reapGrace_);
        if (process != processes_.end()) process->second->stop();
        return;
    case Stage::stopping:
        // Not even reaped: give up on it (it is still reaped whenever it ends).
        if (process != processes_.end()) {
            process->second->abandon();
            if (process->second->hasExited()) releaseProcess(serial);
        }
        complete(serial, Outcome::failed, "the broker did not answer in time");
        break;
    }
    startWaiting();
}

void BrokerRunner::releaseProcess(std::uint64_t serial)
{
    auto node = processes_.extract(serial);
    if (!node.empty()) loop_.releaseLater(std::shared_ptr<BrokerProcess>(std::move(node.mapped())));
}

} // namespace host
