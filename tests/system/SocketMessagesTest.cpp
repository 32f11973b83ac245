/*
 * Sends messages, some with a descriptor beside them, over a connected pair of sockets and checks
 * what the other end gets. Each test makes its own pair, and sends come before receives, so
 * messages wait in the socket and no second thread is needed. Pipes serve as the passed
 * descriptors: the write end kept here shows whether the received copy works or has been closed.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system/Socket.hpp"

namespace {

std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// What a passed descriptor refers to: a pipe whose write end we keep.
struct Pipe {
    sys::UniqueFd read;
    sys::UniqueFd write;
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read = sys::UniqueFd(ends[0]);
        write = sys::UniqueFd(ends[1]);
    }
};

TEST(SocketMessages, AMessageArrivesWholeWithTheDescriptorBesideIt)
{
    auto [one, other] = sys::messagePair();
    Pipe pipe;
    ASSERT_TRUE(sys::sendMessage(one.get(), bytes("first"), pipe.read.get()));
    ASSERT_TRUE(sys::sendMessage(one.get(), bytes("second")));

    sys::ReceivedMessage first = sys::receiveMessage(other.get(), 64);
    EXPECT_EQ(first.bytes, bytes("first"));
    EXPECT_FALSE(first.ended || first.malformed);
    ASSERT_TRUE(first.passed);
    // Close-on-exec belongs to a descriptor, not to the open pipe, so the flag set by pipe2 does
    // not travel with the message; the receiving side has to set it anew.
    EXPECT_EQ(::fcntl(first.passed.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The copy reads what is written to the pipe we kept.
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    char seen = 0;
    EXPECT_EQ(::read(first.passed.get(), &seen, 1), 1);
    EXPECT_EQ(seen, 'x');

    // Boundaries hold: the second message is its own.
    sys::ReceivedMessage second = sys::receiveMessage(other.get(), 64);
    EXPECT_EQ(second.bytes, bytes("second"));
    EXPECT_FALSE(second.passed);

    // Queued messages outlive the sender's end; then the channel has ended.
    ASSERT_TRUE(sys::sendMessage(one.get(), bytes("last")));
    // Closed while "last" is still unread, so the next receive must deliver it and only the one
    // after reports the end.
    one.reset();
    EXPECT_EQ(sys::receiveMessage(other.get(), 64).bytes, bytes("last"));
    EXPECT_TRUE(sys::receiveMessage(other.get(), 64).ended);
}

TEST(SocketMessages, TooLongOrTooManyDescriptorsIsMalformedAndClosesWhatCame)
{
    auto [one, other] = sys::messagePair();
    // One byte over the limit of 64 given to the receive below; the send itself succeeds.
    EXPECT_TRUE(sys::sendMessage(one.get(), bytes(std::string(65, 'a'))));
    const sys::ReceivedMessage tooLong = sys::receiveMessage(other.get(), 64);
    EXPECT_TRUE(tooLong.malformed);
    EXPECT_FALSE(tooLong.ended);

    // Two descriptors in one message, sent by hand.
    Pipe first;
    Pipe second;
    const int passed[2] = {first.read.get(), second.read.get()};
    char payload = 'p';
    iovec part{&payload, 1};
    // Aligned because a cmsghdr is written into these bytes. CMSG_SPACE counts the trailing
    // padding, while CMSG_LEN below does not.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof passed);
    std::memcpy(CMSG_DATA(header), passed, sizeof passed);
    ASSERT_EQ(::sendmsg(one.get(), &message, 0), 1);
    // Our own read ends must go too, or the polls below would still find a reader.
    first.read.reset();
    second.read.reset();

    sys::ReceivedMessage two = sys::receiveMessage(other.get(), 64);
    EXPECT_TRUE(two.malformed);
    EXPECT_FALSE(two.passed);
    // Both copies were closed: neither pipe has a reader left.
    for (const Pipe* pipe : {&first, &second}) {
        // POLLERR is reported without being asked for once a pipe's last reader is gone. The zero
        // timeout suffices, as the copies must already be closed.
        pollfd writer{pipe->write.get(), POLLOUT, 0};
        ASSERT_EQ(::poll(&writer, 1, 0), 1);
        EXPECT_TRUE(writer.revents & POLLERR);
    }
}

TEST(SocketMessages, SendingToAGoneEndFailsWithoutASignal)
{
    auto [one, other] = sys::messagePair();
    // Writing to a closed peer raises SIGPIPE by default, which would end the whole test process
    // before the check.
    other.reset();
    EXPECT_FALSE(sys::sendMessage(one.get(), bytes("anyone?")));
}

} // namespace
