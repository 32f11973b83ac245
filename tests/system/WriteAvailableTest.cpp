// The non-blocking write that the host's replies and broker commands use.
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "system/FileHandle.hpp"
#include "system/UniqueFd.hpp"

namespace {

// Owns both descriptors, so a test can close one end on its own by resetting it.
struct Ends {
    sys::UniqueFd reading;
    sys::UniqueFd writing;
};

// Both ends must be non-blocking: one thread writes and reads, so a blocking write to a full
// socket would never return.
Ends socketPair()
{
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
    return {sys::UniqueFd(ends[0]), sys::UniqueFd(ends[1])};
}

Ends pipePair()
{
    // pipe2 puts the read end first and the write end second, which fixes the order of the result.
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    return {sys::UniqueFd(ends[0]), sys::UniqueFd(ends[1])};
}

// Reads whatever is there now.
std::size_t drain(int descriptor)
{
    // Reads until end of file or an error. On an empty non-blocking descriptor that error comes at
    // once; a blocking one would hang here.
    std::size_t total = 0;
    std::uint8_t buffer[65536];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(got);
    return total;
}

TEST(WriteAvailable, AFullDescriptorResumesWhereItStopped)
{
    for (Ends (*make)() : {socketPair, pipePair}) {
        const Ends ends = make();
        // More than any default buffer holds.
        const std::vector<std::uint8_t> bytes(8 << 20, 'x');
        // Carries the position from call to call: writeAvailable continues from it and moves it
        // forward, so the same whole vector is passed each time.
        std::size_t written = 0;
        EXPECT_EQ(sys::writeAvailable(ends.writing.get(), bytes, written), sys::WriteProgress::wouldBlock);
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, bytes.size());
        std::size_t received = 0;
        sys::WriteProgress progress = sys::WriteProgress::wouldBlock;
        while (progress == sys::WriteProgress::wouldBlock) {
            // Drained before each new attempt, since without room the write would stop again.
            received += drain(ends.reading.get());
            progress = sys::writeAvailable(ends.writing.get(), bytes, written);
        }
        EXPECT_EQ(progress, sys::WriteProgress::done);
        EXPECT_EQ(written, bytes.size());
        // The last write may leave bytes in the buffer, so a final drain completes the count of
        // 8388608.
        EXPECT_EQ(received + drain(ends.reading.get()), bytes.size());
    }
}

TEST(WriteAvailable, ASocketPeerThatIsGoneIsAFailureNotASignal)
{
    // SIGPIPE is at its default here: a signal would end the test process.
    Ends ends = socketPair();
    // With the reading end closed, a write to the socket fails with EPIPE and by default also
    // raises SIGPIPE, so reaching the checks below shows that no signal was sent.
    ends.reading.reset();
    const std::vector<std::uint8_t> bytes(16, 'x');
    std::size_t written = 0;
    EXPECT_EQ(sys::writeAvailable(ends.writing.get(), bytes, written), sys::WriteProgress::failed);
    EXPECT_EQ(written, 0u);
}

} // namespace
