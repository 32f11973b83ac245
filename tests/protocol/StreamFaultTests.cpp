// Faults of the byte streams under the frame reader and writer: reads and
// writes interrupted by a signal, writes the kernel takes in pieces, a peer
// that hangs up mid-write, and the agent's reads under its receive limit.

#include <gtest/gtest.h>

#include <system_error>

#include "TestSupport.hpp"

using protocol::test::bytes;
using protocol::test::InterruptingSignal;
using protocol::test::readCalls;
using protocol::test::SocketPair;
using protocol::test::text;
using protocol::test::Worker;
using protocol::test::writeAll;
using protocol::test::writeCalls;

namespace {

// One frame from `descriptor`, or the failure that stopped it.
void readFrameFrom(int descriptor, std::optional<Message>& got, std::exception_ptr& error)
{
    try {
        sys::FileHandle handle(descriptor);
        got = CorvalaneProtocol::readFrame(handle);
    } catch (...) {
        error = std::current_exception();
    }
}

// Makes the kernel take large writes in small pieces.
void shrinkSendBuffer(int descriptor)
{
    const int size = 1;  // raised to the kernel's minimum
    ASSERT_EQ(::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
}

Bytes pattern(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 256);
    return data;
}

// Reads `size` bytes in small pieces, as a slow peer would.
Bytes drain(int descriptor, std::size_t size)
{
    Bytes received;
    std::uint8_t piece[1000];
    while (received.size() < size) {
        const ssize_t got = ::read(descriptor, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received.insert(received.end(), piece, piece + got);
    }
    return received;
}

Message largeMessage()
{
    std::string summary;
    for (int i = 0; summary.size() < 16000; ++i) summary += std::to_string(i) + ",";
    return {{"version", 1}, {"operation", "notify"}, {"summary", summary}};
}

} // namespace

TEST(FileHandleFaults, ReadIsRetriedAfterAnInterruption)
{
    SocketPair pair;
    InterruptingSignal signal;
    Bytes got;
    std::exception_ptr error;
    Worker reader([&] {
        try {
            sys::FileHandle handle(pair.first());
            got = handle.read(16);
        } catch (...) {
            error = std::current_exception();
        }
    });
    EXPECT_TRUE(signal.interruptWhileBlocked(reader.id(), reader.handle(), readCalls));
    EXPECT_TRUE(signal.interruptWhileBlocked(reader.id(), reader.handle(), readCalls));
    writeAll(pair.second(), "abc");
    reader.join();
    EXPECT_FALSE(error) << "an interrupted read surfaced as a failure";
    EXPECT_EQ(text(got), "abc");
}

TEST(FileHandleFaults, FrameReadInterruptedBetweenPrefixAndBody)
{
    SocketPair pair;
    InterruptingSignal signal;
    const Bytes frame = CorvalaneProtocol::frame({{"a", 1}});
    std::optional<Message> got;
    std::exception_ptr error;
    Worker reader([&] { readFrameFrom(pair.first(), got, error); });
    EXPECT_TRUE(signal.interruptWhileBlocked(reader.id(), reader.handle(), readCalls));
    writeAll(pair.second(), text(frame).substr(0, 6));
    EXPECT_TRUE(signal.interruptWhileBlocked(reader.id(), reader.handle(), readCalls));
    writeAll(pair.second(), text(frame).substr(6));
    reader.join();
    EXPECT_FALSE(error);
    EXPECT_EQ(got, Message({{"a", 1}}));
}

// The first interruption hits a write that has moved some bytes (a short
// count), the second one that has moved none (EINTR); neither may lose,
// repeat or reorder a byte.
TEST(FileHandleFaults, InterruptedAndPartialWritesDeliverEveryByteInOrder)
{
    protocol::test::IgnoredBrokenPipe ignored;
    SocketPair pair;
    shrinkSendBuffer(pair.first());
    InterruptingSignal signal;
    const Bytes payload = pattern(256 * 1024);
    std::exception_ptr error;
    Worker writer([&] {
        try {
            sys::FileHandle handle(pair.first());
            handle.write(payload);
        } catch (...) {
            error = std::current_exception();
        }
        ::shutdown(pair.first(), SHUT_WR);
    });
    EXPECT_TRUE(signal.interruptWhileBlocked(writer.id(), writer.handle(), writeCalls));
    EXPECT_TRUE(signal.interruptWhileBlocked(writer.id(), writer.handle(), writeCalls));
    const Bytes received = drain(pair.second(), payload.size());
    ::shutdown(pair.second(), SHUT_RD);  // a writer that sends too much fails instead of blocking
    writer.join();
    EXPECT_FALSE(error) << "an interrupted write surfaced as a failure";
    ASSERT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload) << "bytes arrived out of order or altered";
}

TEST(FileHandleFaults, LargestFrameThroughASmallBufferArrivesWhole)
{
    protocol::test::IgnoredBrokenPipe ignored;
    SocketPair pair;
    shrinkSendBuffer(pair.first());
    // A writer that never finishes makes the reads below fail, not hang.
    const timeval limit{5, 0};
    ASSERT_EQ(::setsockopt(pair.second(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    InterruptingSignal signal;
    const Message message = largeMessage();
    std::exception_ptr error;
    Worker writer([&] {
        try {
            sys::FileHandle handle(pair.first());
            CorvalaneProtocol::writeFrame(message, handle);
        } catch (...) {
            error = std::current_exception();
        }
        ::shutdown(pair.first(), SHUT_WR);
    });
    EXPECT_TRUE(signal.interruptWhileBlocked(writer.id(), writer.handle(), writeCalls));
    std::vector<std::optional<Message>> frames;
    try {
        sys::FileHandle reader(pair.second());
        frames.push_back(CorvalaneProtocol::readFrame(reader));
        frames.push_back(CorvalaneProtocol::readFrame(reader));
    } catch (const std::exception& failure) {
        ADD_FAILURE() << "reading the frame back failed: " << failure.what();
    }
    pair.close(1);
    writer.join();
    EXPECT_FALSE(error);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], message);
    EXPECT_EQ(frames[1], std::nullopt) << "more than one frame was written";
}

TEST(FileHandleFaults, PeerClosingMidWriteIsAWriteError)
{
    protocol::test::IgnoredBrokenPipe ignored;
    SocketPair pair;
    shrinkSendBuffer(pair.first());
    std::error_code failure;
    Worker writer([&] {
        try {
            sys::FileHandle handle(pair.first());
            CorvalaneProtocol::writeFrame(largeMessage(), handle);
        } catch (const std::system_error& error) {
            failure = error.code();
        }
    });
    EXPECT_TRUE(protocol::test::waitUntilBlocked(writer.id(), writeCalls));
    pair.close(1);
    writer.join();
    EXPECT_TRUE(failure.value() == EPIPE || failure.value() == ECONNRESET) << failure.message();
}

// Bytes that trickle in must not make the reader take more than it asked
// for: the frame after this one stays in the stream.
TEST(FileHandleFaults, ShortReadsNeverConsumeTheNextFrame)
{
    SocketPair pair;
    const std::string first = text(CorvalaneProtocol::frame({{"first", "frame"}}));
    const std::string second = text(CorvalaneProtocol::frame({{"second", 2}}));
    std::optional<Message> got;
    std::exception_ptr error;
    Worker reader([&] { readFrameFrom(pair.first(), got, error); });
    // Two bytes of the prefix, then two more and one of the body, each taken
    // up before the next piece is sent; then the rest and the next frame at once.
    for (const std::string& piece : {first.substr(0, 2), first.substr(2, 3)}) {
        writeAll(pair.second(), piece);
        EXPECT_TRUE(protocol::test::waitUntilConsumed(pair.first()));
        EXPECT_TRUE(protocol::test::waitUntilBlocked(reader.id(), readCalls));
    }
    writeAll(pair.second(), first.substr(5) + second);
    reader.join();
    EXPECT_FALSE(error);
    EXPECT_EQ(got, Message({{"first", "frame"}}));
    pair.close(1);
    EXPECT_EQ(protocol::test::readToEnd(pair.first()), second);
}

// readExact on a socket: the agent's receive limit and its read errors.

TEST(DescriptorReadExact, ReadErrorsAreFailures)
{
    auto failureOf = [](int descriptor) -> std::optional<int> {
        sys::FileHandle handle(descriptor);
        try {
            (void)CorvalaneProtocol::readExact(handle, 4);
        } catch (const std::system_error& failure) {
            return failure.code().value();
        }
        return std::nullopt;
    };
    EXPECT_EQ(failureOf(-1), EBADF);

    // A receive limit that runs out is a read error, not the end of the stream.
    SocketPair pair;
    const timeval limit{0, 20000};
    ASSERT_EQ(::setsockopt(pair.first(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    writeAll(pair.second(), "ab");
    EXPECT_EQ(failureOf(pair.first()), EAGAIN);
}

// The agent tool's last read: when its time is up it shuts the socket down.
// An answer sent before that is still read; one sent after it fails at the
// sender, which therefore knows nobody heard it.
TEST(DescriptorReadExact, ShutDownAtTimeOutKeepsWhatCameAndRefusesWhatComesLater)
{
    for (const bool answeredInTime : {true, false}) {
        SCOPED_TRACE(answeredInTime ? "answered before the shutdown" : "answered after it");
        SocketPair pair;
        const timeval limit{0, 20000};
        ASSERT_EQ(::setsockopt(pair.first(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
        int timeOuts = 0;
        sys::FileHandle handle(pair.first());
        const std::optional<Bytes> got = CorvalaneProtocol::readExact(handle, 4, [&] {
            ++timeOuts;
            if (answeredInTime) writeAll(pair.second(), "done");
            EXPECT_EQ(::shutdown(pair.first(), SHUT_RDWR), 0);
            return timeOuts == 1;
        });
        EXPECT_EQ(timeOuts, 1);
        EXPECT_EQ(got.has_value(), answeredInTime);
        if (got) {
            EXPECT_EQ(text(*got), "done");
        }
        errno = 0;
        EXPECT_EQ(::send(pair.second(), "late", 4, MSG_NOSIGNAL), -1);
        EXPECT_EQ(errno, EPIPE);
    }
}

TEST(DescriptorReadExact, InterruptedReadsAreRetried)
{
    SocketPair pair;
    InterruptingSignal signal;
    std::optional<Bytes> got;
    std::exception_ptr error;
    Worker reader([&] {
        try {
            sys::FileHandle handle(pair.first());
            got = CorvalaneProtocol::readExact(handle, 4);
        } catch (...) {
            error = std::current_exception();
        }
    });
    EXPECT_TRUE(signal.interruptWhileBlocked(reader.id(), reader.handle(), readCalls));
    writeAll(pair.second(), "ab");
    EXPECT_TRUE(signal.interruptWhileBlocked(reader.id(), reader.handle(), readCalls));
    writeAll(pair.second(), "cd");
    reader.join();
    EXPECT_FALSE(error) << "an interrupted read surfaced as a failure";
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), "abcd");
}
