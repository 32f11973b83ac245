// Faults of the socket client that a host cannot cause from outside. The
// client runs over the kernel's socket calls with a hook right after its
// connect succeeds, which orders the host's moves against the client's without
// sleeping (hang up before the request is written, shrink the send buffer,
// look at the socket's options).

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>

#include <sys/un.h>

#include "TestSupport.hpp"
#include "system/Socket.hpp"

using protocol::test::InterruptingSignal;
using protocol::test::readCalls;
using protocol::test::Worker;
using protocol::test::writeCalls;

namespace {

// The kernel's calls, and `afterConnect` once a connect has succeeded.
class HookedSocketCalls final : public sys::KernelSocketCalls {
public:
    using Hook = std::function<void(int socket, const sockaddr_un& address, socklen_t length)>;
    explicit HookedSocketCalls(Hook afterConnect) : afterConnect_(std::move(afterConnect)) {}

    int connect(int socket, const sockaddr_un& address, socklen_t length) override
    {
        const int result = KernelSocketCalls::connect(socket, address, length);
        const int saved = errno;
        if (result == 0) afterConnect_(socket, address, length);
        errno = saved;
        return result;
    }

private:
    Hook afterConnect_;
};

} // namespace

namespace {

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

Message notifyRequest(std::string summary = "s")
{
    return {{"version", 1},
            {"operation", "notify"},
            {"runtime_id", std::string(22, 'A')},
            {"title", "t"},
            {"summary", std::move(summary)}};
}

// The client's outcome as the word the agent would print.
std::string sentWord(const Message& request, std::chrono::milliseconds timeout = protocol::timing::agentReceiveLimit,
                     sys::SocketCalls& calls = sys::kernelSocketCalls())
{
    return std::string(protocol::toWord(CorvalaneProtocol::sendLocalRequest(request, timeout, calls)));
}

Message largeRequest()
{
    std::string summary;
    for (int i = 0; summary.size() < 16000; ++i) summary += std::to_string(i) + ";";
    return notifyRequest(summary);
}

// A temporary HOME with a host socket listening where the client looks.
class SocketClientFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/corvalane-client-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        ::setenv("HOME", home_.c_str(), 1);

        const std::filesystem::path path = CorvalaneProtocol::socketPath();
        ASSERT_EQ(path.string().rfind(home_ + "/", 0), 0u);
        std::filesystem::create_directories(path.parent_path());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        // Counted with the listener open, so that any change is the client's.
        descriptorsBefore_ = openDescriptors();
    }

    void TearDown() override
    {
        if (listener_ >= 0) ::close(listener_);
        if (savedHome_)
            ::setenv("HOME", savedHome_->c_str(), 1);
        else
            ::unsetenv("HOME");
        std::filesystem::remove_all(home_);
    }

    int acceptOne() const { return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }

    void expectNoDescriptorLeft() const { EXPECT_EQ(openDescriptors(), descriptorsBefore_) << "the client left its socket open"; }

    // The host's writes; a client that has already given up shows in its
    // outcome, not as an exception here.
    static void send(int descriptor, std::span<const std::uint8_t> bytes)
    {
        try {
            sys::FileHandle(descriptor).write(bytes);
        } catch (const std::system_error&) {
        }
    }
    static void reply(int descriptor, const Message& message) { send(descriptor, CorvalaneProtocol::frame(message)); }

    std::string home_;
    std::optional<std::string> savedHome_;
    protocol::test::IgnoredBrokenPipe ignoredBrokenPipe_;  // for the host's side
    int listener_ = -1;
    std::size_t descriptorsBefore_ = 0;
};

// A broken pipe must be a write error ("failed"), never a SIGPIPE that ends
// the process. The signal's default action is restored so that it would.
TEST_F(SocketClientFaults, HostHangingUpBeforeTheRequestIsWrittenGivesFailed)
{
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    HookedSocketCalls calls([&](int, const sockaddr_un&, socklen_t) { ::close(acceptOne()); });
    const std::string outcome = sentWord(largeRequest(), protocol::timing::agentReceiveLimit, calls);
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(outcome, "failed");
    expectNoDescriptorLeft();
}

TEST_F(SocketClientFaults, InterruptedAndPartialWritesDeliverTheWholeFrame)
{
    const Message request = largeRequest();
    InterruptingSignal signal;
    HookedSocketCalls calls([](int descriptor, const sockaddr_un&, socklen_t) {
        const int size = 1;  // the kernel's minimum: the frame goes out in pieces
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    });
    std::string outcome;
    Worker client([&] { outcome = sentWord(request, protocol::timing::agentReceiveLimit, calls); });
    const int host = acceptOne();
    ASSERT_GE(host, 0);
    // First a write that has moved some bytes (short count), then one that
    // has moved none (EINTR).
    EXPECT_TRUE(signal.interruptWhileBlocked(client.id(), client.handle(), writeCalls));
    EXPECT_TRUE(signal.interruptWhileBlocked(client.id(), client.handle(), writeCalls));
    sys::FileHandle handle(host);
    EXPECT_EQ(CorvalaneProtocol::readFrame(handle), request);
    reply(host, CorvalaneProtocol::statusResponse(protocol::Outcome::delivered));
    client.join();
    ::close(host);
    EXPECT_EQ(outcome, "delivered");
    expectNoDescriptorLeft();
}

TEST_F(SocketClientFaults, InterruptedReadsDoNotChangeTheResult)
{
    InterruptingSignal signal;
    std::string outcome;
    Worker client([&] { outcome = sentWord(notifyRequest()); });
    const int host = acceptOne();
    ASSERT_GE(host, 0);
    sys::FileHandle handle(host);
    EXPECT_EQ(CorvalaneProtocol::readFrame(handle), notifyRequest());

    const Bytes frame = CorvalaneProtocol::frame(CorvalaneProtocol::statusResponse(protocol::Outcome::unavailable));
    EXPECT_TRUE(signal.interruptWhileBlocked(client.id(), client.handle(), readCalls));
    send(host, std::span(frame).first(2));
    EXPECT_TRUE(signal.interruptWhileBlocked(client.id(), client.handle(), readCalls));
    send(host, std::span(frame).subspan(2, 6));
    EXPECT_TRUE(signal.interruptWhileBlocked(client.id(), client.handle(), readCalls));
    send(host, std::span(frame).subspan(8));
    client.join();
    ::close(host);
    EXPECT_EQ(outcome, "unavailable");
    expectNoDescriptorLeft();
}

// The timeout becomes the socket's receive and send limits, and connect gets
// the whole sockaddr_un with the path NUL-terminated in it.
TEST_F(SocketClientFaults, SocketOptionsAndAddress)
{
    const struct {
        std::chrono::milliseconds timeout;
        long seconds;
        long microseconds;
    } cases[] = {
        {protocol::timing::agentReceiveLimit, 3, 0},
        {std::chrono::milliseconds(10000), 10, 0},
        {std::chrono::milliseconds(2500), 2, 500000},
        {std::chrono::milliseconds(250), 0, 250000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout.count());
        timeval receive{}, send{};
        socklen_t addressLength = 0;
        std::string path;
        HookedSocketCalls calls([&](int descriptor, const sockaddr_un& address, socklen_t length) {
            socklen_t size = sizeof receive;
            ::getsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &receive, &size);
            size = sizeof send;
            ::getsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &send, &size);
            addressLength = length;
            if (address.sun_family == AF_UNIX)
                path = std::string(address.sun_path, ::strnlen(address.sun_path, sizeof address.sun_path));
        });
        std::thread host([&] {
            const int accepted = acceptOne();
            sys::FileHandle handle(accepted);
            try {
                (void)CorvalaneProtocol::readFrame(handle);
            } catch (const std::exception&) {
                // The client's outcome tells.
            }
            reply(accepted, CorvalaneProtocol::statusResponse(protocol::Outcome::delivered));
            ::close(accepted);
        });
        EXPECT_EQ(sentWord(notifyRequest(), c.timeout, calls), "delivered");
        host.join();
        // The kernel keeps the limit in clock ticks, rounded up: allow one tick.
        for (const timeval& limit : {receive, send}) {
            EXPECT_EQ(limit.tv_sec, c.seconds);
            EXPECT_GE(limit.tv_usec, c.microseconds);
            EXPECT_LT(limit.tv_usec, c.microseconds + 10000);
        }
        EXPECT_EQ(addressLength, sizeof(sockaddr_un));
        EXPECT_EQ(path, CorvalaneProtocol::socketPath());
    }
    expectNoDescriptorLeft();
}

TEST_F(SocketClientFaults, NobodyListeningIsUnavailableAndLeavesNothingOpen)
{
    ::close(listener_);
    listener_ = -1;
    descriptorsBefore_ = openDescriptors();
    EXPECT_EQ(sentWord(notifyRequest()), "unavailable");
    std::filesystem::remove(CorvalaneProtocol::socketPath());
    EXPECT_EQ(sentWord(notifyRequest()), "unavailable");
    expectNoDescriptorLeft();
}

} // namespace
