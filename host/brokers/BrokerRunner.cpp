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

BrokerRunner::BrokerRunner(sys::EventLoop& loop, std::string executable, std::vector<std::string> environment,
                           std::size_t maximumRunning, Allowance allowance, std::chrono::milliseconds reapGrace,
                           Spares spares)
    : loop_(loop), executable_(std::move(executable)), environment_(std::move(environment)),
      maximumRunning_(maximumRunning), allowance_(allowance), reapGrace_(reapGrace), sparePolicy_(spares),
      typicalRun_(allowance.longest / 2)
{
}

BrokerRunner::~BrokerRunner()
{
    // A spare left waiting is ended now, not left to its own wait.
    for (auto& [serial, broker] : processes_)
        if (!broker.process->hasAnswered()) broker.process->abandon();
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

void BrokerRunner::submit(const Message& command, Clock::time_point answerBy, Completion done, Beside beside,
                          AgentConnection agentConnection)
{
    // The host serves for a while after each command: a spare waits meanwhile.
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(sparePolicy_.idle);
    lastCommand_ = Clock::now();
    if (!serving_) serving_ = loop_.addTimer(idle, [this] { keepSpares(); });
    else serving_.rearm(idle);
    if (!startsInTime(answerBy)) {
        done({Outcome::failed, busy});
        keepSpares();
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
    job->beside = std::move(beside);
    job->agentConnection = std::move(agentConnection);
    job->answerBy = answerBy;
    job->timer = loop_.addTimer(until(lastStart(*job)), [this, serial] { timerFired(serial); });
    jobs_.emplace(serial, std::move(job));
    waiting_.push_back(serial);
    startWaiting();
    // The spare that took it is replaced once it has answered, off the
    // command's way; commands still waiting want theirs now.
    if (!waiting_.empty()) keepSpares();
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

std::optional<std::uint64_t> BrokerRunner::startBroker()
{
    const std::uint64_t serial = nextSerial_++;
    try {
        auto process = std::make_unique<BrokerProcess>(
            loop_, executable_, environment_,
            BrokerProcess::Callbacks{
                [] {},
                [this, serial](std::optional<Outcome> outcome) {
                    const auto broker = processes_.find(serial);
                    if (broker != processes_.end()) answered(broker->second.job, outcome);
                },
                [this, serial] { exited(serial); },
            });
        processes_.emplace(serial, Broker{std::move(process), 0});
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return serial;
}

std::optional<std::uint64_t> BrokerRunner::takeSpare()
{
    const auto ready = std::find_if(spares_.begin(), spares_.end(),
                                    [this](std::uint64_t spare) { return processes_.at(spare).process->isReady(); });
    const auto taken = ready != spares_.end() ? ready : spares_.begin();
    if (taken == spares_.end()) return startBroker();
    const std::uint64_t serial = *taken;
    spares_.erase(taken);
    return serial;
}

bool BrokerRunner::start(std::uint64_t serial, Job& job)
{
    // A spare that died while it waited is not given the command; another
    // is, or one started for it.
    for (;;) {
        const bool hadSpare = !spares_.empty();
        const std::optional<std::uint64_t> taken = takeSpare();
        if (!taken) return false;
        BrokerProcess& process = *processes_.at(*taken).process;
        bool handed = false;
        try {
            const int agent = job.agentConnection ? job.agentConnection() : -1;
            handed = process.handOver(job.frame,
                                      protocol::HandOver{job.answerBy, job.beside.terminal, job.beside.presentation},
                                      agent);
        } catch (const std::system_error&) {
            // Handed, perhaps, but not watched: it goes before it can act.
            process.abandon();
        }
        if (handed) {
            processes_.at(*taken).job = serial;
            job.process = *taken;
            break;
        }
        if (!hadSpare) return false;
    }
    job.stage = Stage::running;
    job.startedAt = Clock::now();
    job.timer.rearm(until(job.answerBy));
    ++running_;
    return true;
}

std::size_t BrokerRunner::sparesWanted() const
{
    const Clock::time_point now = Clock::now();
    if (!serving_ || now >= lastCommand_ + sparePolicy_.idle) return 0;
    // Commands waiting for a slot take spares as slots free up; a burst that
    // pauses a moment does not have them ended and started again.
    return inBurst(now) ? sparePolicy_.most : std::min<std::size_t>(1, sparePolicy_.most);
}

bool BrokerRunner::inBurst(Clock::time_point now) const
{
    return !waiting_.empty() || (bursting_ && now < lastWait_ + sparePolicy_.burst);
}

void BrokerRunner::keepSpares()
{
    if (!waiting_.empty()) {
        lastWait_ = Clock::now();
        const auto burst = std::chrono::duration_cast<std::chrono::microseconds>(sparePolicy_.burst);
        if (!bursting_) bursting_ = loop_.addTimer(burst, [this] { keepSpares(); });
        else bursting_.rearm(burst);
    }
    const std::size_t wanted = sparesWanted();
    while (spares_.size() > wanted) {
        // The newest has done the least.
        const std::uint64_t serial = spares_.back();
        spares_.pop_back();
        processes_.at(serial).process->abandon();
    }
    while (spares_.size() < wanted) {
        const std::optional<std::uint64_t> started = startBroker();
        // Out of processes or descriptors: the next command tries again.
        if (!started) return;
        spares_.push_back(*started);
    }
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
    if (job == jobs_.end()) return;
    const std::uint64_t process = job->second->process;
    const bool late = job->second->stage == Stage::stopping;
    if (outcome == Outcome::delivered && !late) {
        // The broker waits for this until brokerReapGrace past its time; a
        // confirmation later than that time might come too late.
        const Clock::time_point answerBy = job->second->answerBy;
        complete(serial, Outcome::delivered, std::nullopt, [this, process, answerBy] {
            const auto broker = processes_.find(process);
            return Clock::now() < answerBy && broker != processes_.end() && broker->second.process->confirm();
        });
    } else if (outcome && !(late && outcome == Outcome::delivered)) {
        complete(serial, *outcome, std::nullopt);
    } else {
        complete(serial, Outcome::failed, late ? "the broker did not answer in time" : "the broker gave no status");
    }
    const auto found = processes_.find(process);
    if (found != processes_.end()) {
        // Not confirmed by now, never; one that was has been passed on.
        found->second.process->finishInput();
        if (found->second.process->hasExited()) releaseProcess(process);
    }
    startWaiting();
    keepSparesSoon();
}

void BrokerRunner::keepSparesSoon()
{
    // The agent just answered is woken on this processor: a broker started
    // now would run its start-up there first, and the agent wait behind it.
    // Commands waiting, or a burst on, want their spares now.
    const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(sparePolicy_.replacement);
    if (inBurst(Clock::now()) || pause <= std::chrono::microseconds::zero()) return keepSpares();
    // Armed once: answers that follow one another closely do not put it off.
    if (replacementDue_) return;
    replacementDue_ = true;
    const auto replace = [this] {
        replacementDue_ = false;
        keepSpares();
    };
    if (!replacing_) replacing_ = loop_.addTimer(pause, replace);
    else replacing_.rearm(pause);
}

void BrokerRunner::exited(std::uint64_t process)
{
    const auto found = processes_.find(process);
    if (found == processes_.end()) return;
    if (found->second.process->isSpare()) {
        // Died or let go before it was handed anything: replaced, if still wanted.
        std::erase(spares_, process);
        releaseProcess(process);
        keepSpares();
        return;
    }
    if (found->second.process->hasAnswered()) releaseProcess(process);
}

BrokerProcess* BrokerRunner::processOf(const Job& job)
{
    const auto found = processes_.find(job.process);
    return found == processes_.end() ? nullptr : found->second.process.get();
}

void BrokerRunner::timerFired(std::uint64_t serial)
{
    const auto job = jobs_.find(serial);
    if (job == jobs_.end()) return;
    BrokerProcess* const process = processOf(*job->second);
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
        if (process != nullptr) process->stop();
        return;
    case Stage::stopping:
        // Not even reaped: give up on it (it is still reaped whenever it ends).
        if (process != nullptr) {
            process->abandon();
            if (process->hasExited()) releaseProcess(job->second->process);
        }
        complete(serial, Outcome::failed, "the broker did not answer in time");
        break;
    }
    startWaiting();
    keepSpares();
}

void BrokerRunner::releaseProcess(std::uint64_t process)
{
    auto node = processes_.extract(process);
    if (!node.empty()) loop_.releaseLater(std::shared_ptr<BrokerProcess>(std::move(node.mapped().process)));
}

} // namespace host
