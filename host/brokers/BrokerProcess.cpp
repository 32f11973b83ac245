#include "BrokerProcess.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <csignal>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/BrokerHandOver.hpp"
#include "system/FileHandle.hpp"
#include "system/Socket.hpp"
#include "system/Spawn.hpp"

extern char** environ;

namespace host {

namespace {

struct Pipe {
    sys::UniqueFd read;
    sys::UniqueFd write;
};

Pipe makePipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    return {sys::UniqueFd(ends[0]), sys::UniqueFd(ends[1])};
}

void makeNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
}

// The host's environment with `added` in place of variables of the same names.
std::vector<char*> withEnvironment(const std::vector<std::string>& added)
{
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<char*> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = nameOf(*entry);
        const bool replaced =
            std::any_of(added.begin(), added.end(), [&](const std::string& kept) { return nameOf(kept) == name; });
        if (!replaced) variables.push_back(*entry);
    }
    for (const std::string& entry : added) variables.push_back(const_cast<char*>(entry.c_str()));
    variables.push_back(nullptr);
    return variables;
}

std::optional<protocol::Outcome> statusOutcome(const Bytes& frame)
{
    try {
        return CorvalaneProtocol::statusOutcome(CorvalaneProtocol::decodeFrame(frame));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

BrokerProcess::BrokerProcess(sys::EventLoop& loop, const std::string& executable,
                             const std::vector<std::string>& environment, Callbacks callbacks)
    : callbacks_(std::move(callbacks)), loop_(loop)
{
    Pipe toBroker = makePipe();
    Pipe fromBroker = makePipe();
    auto [ours, theirs] = sys::messagePair();
    // Only our ends: the broker's ends are separate open files and stay blocking.
    makeNonBlocking(toBroker.write.get());
    makeNonBlocking(fromBroker.read.get());
    std::optional<sys::StartedChild> started;
    {
        sys::SpawnOptions options;
        options.input = toBroker.read.get();
        options.output = fromBroker.write.get();
        options.passed.push_back(theirs.get());
        // Its own process group: a Ctrl-C meant for the host does not cut a
        // broker off in the middle of a command.
        options.group = sys::SpawnOptions::Group::ownGroup;
        char* const arguments[] = {const_cast<char*>(executable.c_str()), nullptr};
        std::vector<std::string> spare = environment;
        spare.push_back(protocol::handOverEntry());
        std::vector<char*> variables = withEnvironment(spare);
        started.emplace(sys::spawn(executable.c_str(), arguments, variables.data(), options), true);
    }
    // The child holds its own copies; ours of its ends go now, so its exit
    // ends our reads.
    input_ = std::move(toBroker.write);
    output_ = std::move(fromBroker.read);
    channel_ = std::move(ours);

    // Out of descriptors (a pidfd), any of these throws: the broker is then
    // killed and reaped on the way out, before its sources go.
    child_ = loop.addChild(started->pid(), [this](const siginfo_t&) { reaped(); });
    channelSource_ = loop.addIo(channel_.get(), EPOLLIN, [this](std::uint32_t) { channelReadable(); });
    pid_ = started->release();
}

void BrokerProcess::channelReadable()
{
    std::uint8_t said = 0;
    const ssize_t got = ::recv(channel_.get(), &said, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got == 1 && said == protocol::spareReady && !ready_) {
        ready_ = true;
        callbacks_.ready();
        return;
    }
    // Its channel closed, or it said something no broker says: it can take
    // no command. It goes, and is reaped as it ends.
    channelSource_.disable();
    channel_.reset();
    killGroup();
}

bool BrokerProcess::handOver(Bytes& commandFrame, const protocol::HandOver& handOver, int agentConnection)
{
    if (handed_ || exited_ || !channel_) return false;
    const Bytes message = CorvalaneProtocol::frame(protocol::encode(handOver));
    if (!sys::sendMessage(channel_.get(), message, agentConnection)) {
        channelSource_.disable();
        channel_.reset();
        killGroup();
        return false;
    }
    handed_ = true;
    // Kept open until the broker ends: a broker's send to a closed end would
    // throw away what waits for it there.
    channelSource_.disable();
    command_ = std::move(commandFrame);
    outputSource_ = loop_.addIo(output_.get(), EPOLLIN, [this](std::uint32_t) { readStatus(); });
    // An empty pipe takes a whole frame; only a broker that stopped reading
    // leaves the rest for later.
    if (sys::writeAvailable(input_.get(), command_, commandWritten_) == sys::WriteProgress::wouldBlock)
        inputSource_ = loop_.addIo(input_.get(), EPOLLOUT, [this](std::uint32_t) { writeCommand(); });
    return true;
}

void BrokerProcess::writeCommand()
{
    // A broker that closed its input is heard through its output.
    if (sys::writeAvailable(input_.get(), command_, commandWritten_) == sys::WriteProgress::wouldBlock) return;
    // The input stays open for the confirmation, or until the answer closes it.
    inputSource_.disable();
}

bool BrokerProcess::confirm()
{
    const bool whole = input_ && commandWritten_ == command_.size() && !exited_;
    const Bytes confirmation{protocol::hostConfirmation};
    std::size_t written = 0;
    confirmed_ = whole && sys::writeAvailable(input_.get(), confirmation, written) == sys::WriteProgress::done;
    return confirmed_;
}

void BrokerProcess::finishInput() noexcept
{
    if (confirmed_) {
        const Bytes replied{protocol::hostReplied};
        std::size_t written = 0;
        (void)sys::writeAvailable(input_.get(), replied, written);
    }
    closeInput();
}

void BrokerProcess::closeInput() noexcept
{
    inputSource_.disable();
    input_.reset();
}

void BrokerProcess::readStatus()
{
    switch (reader_.readFrom(output_.get())) {
    case FrameReader::Progress::incomplete: return;
    case FrameReader::Progress::complete: deliver(statusOutcome(reader_.frame())); return;
    case FrameReader::Progress::invalidLength:
    case FrameReader::Progress::ended:
    case FrameReader::Progress::failed: deliver(std::nullopt); return;
    }
}

void BrokerProcess::deliver(std::optional<protocol::Outcome> outcome)
{
    outputSource_.disable();
    output_.reset();
    if (answered_) return;
    answered_ = true;
    callbacks_.answered(outcome);
}

void BrokerProcess::reaped()
{
    // Runs while the broker is still a zombie: its last words are all in the
    // pipe, and its process group id is still its own. A spare that dies has
    // no word to give.
    if (handed_ && !answered_) {
        readStatus();
        if (!answered_) {
            // Exited without a whole answer: whatever it left behind in its
            // group goes too, and nothing it left can answer for it.
            killGroup();
            deliver(std::nullopt);
        }
    }
    exited_ = true;
    channelSource_.disable();
    channel_.reset();
    callbacks_.exited();
}

void BrokerProcess::killGroup() noexcept
{
    if (exited_) return;
    ::kill(-pid_, SIGKILL);
    // In case it left the group it was started in.
    ::kill(pid_, SIGKILL);
}

void BrokerProcess::stop()
{
    closeInput();
    killGroup();
}

void BrokerProcess::abandon()
{
    answered_ = true;
    channelSource_.disable();
    inputSource_.disable();
    outputSource_.disable();
    channel_.reset();
    input_.reset();
    output_.reset();
    killGroup();
}

} // namespace host
