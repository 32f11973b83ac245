/*
 * Runs a BrokerDelegate against test doubles and two real pipes that serve as its standard input
 * and output. A test writes framed bytes or nothing, launches, runs the queues and then reads back
 * the status frames. The launch helpers close the input's write end first, so that the intake
 * meets the end of its input. A delegate must be rebuilt before the launch, because the
 * application is handed a raw pointer to it. On destruction, blocked threads are released before
 * they are joined.
 */
#include "BrokerHarness.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace broker::test {

// The read end is non-blocking so that available() can return what is there without waiting. The
// write end stays blocking, so write() waits when the pipe is full.
Pipe::Pipe()
{
    if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    ::fcntl(ends_[0], F_SETFL, ::fcntl(ends_[0], F_GETFL) | O_NONBLOCK);
}

Pipe::~Pipe()
{
    closeWriteEnd();
    ::close(ends_[0]);
}

void Pipe::write(const Bytes& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // The kernel may take fewer bytes than offered, so each round goes on from the count
        // written so far. An interrupted call is simply repeated.
        const ssize_t put = ::write(ends_[1], bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("pipe write failed");
        written += static_cast<std::size_t>(put);
    }
}

void Pipe::closeWriteEnd()
{
    if (ends_[1] < 0) return;
    ::close(ends_[1]);
    // The -1 makes a second call harmless. Closing the old number again could hit an unrelated
    // descriptor that has since reused it.
    ends_[1] = -1;
}

Bytes Pipe::available()
{
    Bytes bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(ends_[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero means that the write end is closed, and an error here is normally EAGAIN from an
        // empty pipe. Both end the loop with the bytes gathered so far.
        if (got <= 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

BrokerHarness::BrokerHarness()
{
    // The intake's read must block, as on a real standard input.
    ::fcntl(input.readEnd(), F_SETFL, ::fcntl(input.readEnd(), F_GETFL) & ~O_NONBLOCK);
    rebuildDelegateWritingTo(output.writeEnd());
}

void BrokerHarness::rebuildDelegateWritingTo(int descriptor, bool hostConfirms, int agentConnection)
{
    std::optional<std::chrono::steady_clock::time_point> answerBy;
    // The deadline is set only when the host confirms; otherwise the optional stays empty.
    if (hostConfirms) answerBy = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    platform::PlatformServices services{application, queues.mainQueue(), queues.backgroundQueue(), workspace,
                                        centre, input.readEnd(), descriptor,
                                        std::string(platform::defaultTerminalApplication), answerBy, hostConfirms,
                                        socketLimits, agentConnection};
    delegate = std::make_shared<BrokerDelegate>(services);
}

BrokerHarness::~BrokerHarness()
{
    // Unblock every thread before joining: the intake and any socket exchange.
    input.closeWriteEnd();
    if (host) host->stop();
    queues.joinAll();
}

void BrokerHarness::launch()
{
    application.setDelegate(delegate.get());
    application.run();
}

void BrokerHarness::launchWith(const Bytes& bytes)
{
    input.write(bytes);
    input.closeWriteEnd();
    launch();
}

void BrokerHarness::coldLaunch()
{
    input.closeWriteEnd();
    launch();
    ASSERT_TRUE(queues.runUntilIdle());
}

void BrokerHarness::startHost(std::vector<HostStep> script)
{
    host = std::make_unique<TestHost>(log, std::move(script));
}

// Takes the frames written since the last call, so a second call returns just newer ones. Each
// frame is four length bytes and a body: a body of 30 bytes moves the position from 0 to 34.
std::vector<Message> BrokerHarness::outputFrames()
{
    const Bytes fresh = output.available();
    unread_.insert(unread_.end(), fresh.begin(), fresh.end());
    std::vector<Message> frames;
    std::size_t at = 0;
    while (unread_.size() - at >= 4) {
        const std::uint32_t length =
            CorvalaneProtocol::frameLength(std::span<const std::uint8_t, 4>(unread_.data() + at, 4));
        // The body is not complete yet. The position stays in front of this frame, so the check
        // after the loop reports the remainder.
        if (unread_.size() - at < 4 + static_cast<std::size_t>(length)) break;
        try {
            frames.push_back(CorvalaneProtocol::decodeFrame(
                std::span<const std::uint8_t>(unread_.data() + at, 4 + static_cast<std::size_t>(length))));
        } catch (...) {
            ADD_FAILURE() << "standard output holds bytes that are not a frame";
            break;
        }
        at += 4 + length;
    }
    EXPECT_EQ(at, unread_.size()) << "standard output ends inside a frame";
    // Cleared even after a failure, so that leftover bytes do not spoil the next call.
    unread_.clear();
    return frames;
}

void BrokerHarness::expectOneStatusFrame(const std::string& word)
{
    const std::vector<Message> expected{Message{{"version", 1}, {"status", word}}};
    const std::vector<Message> frames = outputFrames();
    EXPECT_EQ(frames, expected);
    for (const Message& frame : frames)
        if (frame.contains("version")) {
            // Equality alone would accept 1.0 for the version, so the integer type is checked as
            // well.
            EXPECT_TRUE(frame["version"].is_number_integer());
        }
}

platform::NotificationResponse BrokerHarness::click(const std::string& identifier, std::string action)
{
    platform::NotificationResponse response;
    response.notification.request.identifier = identifier;
    response.actionIdentifier = std::move(action);
    return response;
}

Message authorizeCommand()
{
    return {{"version", 1}, {"operation", "authorize"}};
}

Message presentCommand()
{
    // A valid command with exactly seven keys. Tests change single fields of it, and the
    // missing-key test relies on the count.
    return {{"version", 1},
            {"operation", "present"},
            {"notification_id", notificationID},
            {"native_group", nativeGroup},
            {"title", "Build finished"},
            {"visible_summary", "All 12 tests passed"},
            {"attribution", "agent in ~/src/app"}};
}

// Frames the body as it stands, so it need not be valid JSON. The length goes first, highest byte
// first: a body of 300 bytes starts with 0, 0, 1, 44, as 300 is 1 * 256 + 44.
Bytes rawFrame(const std::string& body)
{
    const auto length = static_cast<std::uint32_t>(body.size());
    Bytes bytes(4 + body.size());
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

} // namespace broker::test
