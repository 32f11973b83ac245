/*
 * Runs each submitted command in a broker process of its own and reports one outcome word for it.
 * A serial number ties together the queue entry, the job and the process. Submitted jobs queue in
 * order and start while there is room; an answer, a failed start or the deadline then ends the
 * job. The process is tracked separately, because it may outlive its job: it is let go once it has
 * both answered and exited, in either order.
 */
#include "BrokerRunner.hpp"

#include <system_error>

BrokerRunner::BrokerRunner(EventLoop& loop, std::string executable, std::size_t maximumRunning)
    : loop_(loop), executable_(std::move(executable)), maximumRunning_(maximumRunning)
{
}

BrokerRunner::~BrokerRunner()
{
    for (auto& [serial, process] : processes_)
        if (!process->hasAnswered()) process->abandon();
}

void BrokerRunner::submit(const Message& command, std::chrono::milliseconds deadline, Completion done,
                          std::vector<std::string> environment)
{
    // A command that cannot be framed ends here, before it has a serial or a timer, so there is
    // nothing to undo.
    auto job = std::make_unique<Job>();
    try {
        job->frame = CorvalaneProtocol::frame(command);
    } catch (...) {
        done("failed");
        return;
    }
    const std::uint64_t serial = nextSerial_++;
    job->done = std::move(done);
    job->environment = std::move(environment);
    // The timer is armed before the job is queued, so time spent waiting counts. The handler holds
    // only the serial, which stays harmless once the job is gone.
    job->deadline = loop_.addTimer(deadline, [this, serial] { expired(serial); });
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
        // The serial has already left the queue and the job is not marked started, so completing
        // it leaves running_ alone and the loop tries the next one.
        if (!start(serial, *found->second)) complete(serial, "failed");
    }
}

bool BrokerRunner::start(std::uint64_t serial, Job& job)
{
    try {
        auto process = std::make_unique<BrokerProcess>(
            loop_, executable_, job.frame, job.environment,
            BrokerProcess::Callbacks{
                [this, serial](std::optional<std::string> outcome) { answered(serial, outcome); },
                [this, serial] { exited(serial); },
            });
        processes_.emplace(serial, std::move(process));
    } catch (const std::system_error&) {
        return false;
    }
    job.started = true;
    ++running_;
    return true;
}

void BrokerRunner::complete(std::uint64_t serial, const std::string& outcome)
{
    // Taking the job out of the map first makes a second completion, such as an answer after the
    // deadline, do nothing.
    auto node = jobs_.extract(serial);
    if (node.empty()) return;
    std::unique_ptr<Job> job = std::move(node.mapped());
    if (job->started) --running_;
    else std::erase(waiting_, serial);
    job->deadline.disable();
    Completion done = std::move(job->done);
    // This may run inside the job's own deadline handler.
    loop_.releaseLater(std::shared_ptr<Job>(std::move(job)));
    // Called last, when the counters and maps are settled, since the callback may submit again.
    done(outcome);
}

void BrokerRunner::answered(std::uint64_t serial, const std::optional<std::string>& outcome)
{
    complete(serial, outcome.value_or("failed"));
    const auto found = processes_.find(serial);
    if (found != processes_.end() && found->second->hasExited()) releaseProcess(serial);
    startWaiting();
}

void BrokerRunner::exited(std::uint64_t serial)
{
    // A broker that exited may still have its answer in the pipe; it is
    // released once that has been read.
    const auto found = processes_.find(serial);
    if (found != processes_.end() && found->second->hasAnswered()) releaseProcess(serial);
}

void BrokerRunner::expired(std::uint64_t serial)
{
    const auto found = processes_.find(serial);
    if (found != processes_.end() && !found->second->hasAnswered()) found->second->abandon();
    complete(serial, "failed");
    startWaiting();
}

void BrokerRunner::releaseProcess(std::uint64_t serial)
{
    // The process may be inside its own callback here, so its destruction is left to the loop.
    auto node = processes_.extract(serial);
    if (!node.empty()) loop_.releaseLater(std::shared_ptr<BrokerProcess>(std::move(node.mapped())));
}
