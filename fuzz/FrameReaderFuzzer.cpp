// The host's non-blocking frame reader, fed through a socket in chunks of
// fuzzed sizes: it reports a whole frame exactly when one has arrived, the
// frame is the stream's first 4 + length bytes, and it never takes a byte of
// what follows.
#include "FuzzSupport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "protocol/FrameReader.hpp"

namespace {

// A connected stream pair whose reader end is non-blocking, so a read with nothing queued returns
// at once instead of hanging the single-threaded harness. It owns both descriptors. Code that
// closes the writer early must set it to -1, or the destructor would close that number a second
// time.
struct SocketPair {
    int reader = -1;
    int writer = -1;
    SocketPair()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) std::abort();
        reader = ends[0];
        writer = ends[1];
        if (fcntl(reader, F_SETFL, O_NONBLOCK) < 0) std::abort();
    }
    ~SocketPair()
    {
        close(reader);
        if (writer >= 0) close(writer);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

// One write may take only part of the bytes, so this loops until the view is empty.
void writeAll(int to, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(to, bytes.data(), bytes.size());
        if (wrote <= 0) std::abort();
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// Stops at end of stream, and also when a read would block or fails; with the writer closed first,
// the result is everything left in the socket.
std::string drain(int from)
{
    std::string rest;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got <= 0) return rest;
        rest.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input input(data, size);
    // No chunk size is zero, so each round of the sending loop moves forward; the sizes are reused
    // in turn when the stream outlasts them.
    std::vector<std::size_t> chunks(input.inRange(1, 6));
    for (std::size_t& chunk : chunks) chunk = input.inRange(1, 20000);
    const std::string stream = input.rest();

    // What the stream holds, worked out from its bytes alone.
    std::uint32_t announced = 0;
    // Most significant byte first: 00 00 01 02 gives 258. A stream under four bytes leaves a
    // partial value, which is never compared because that case returns early.
    for (std::size_t i = 0; i < 4 && i < stream.size(); ++i) announced = (announced << 8) | std::uint8_t(stream[i]);
    const bool validLength = announced >= 1 && announced <= CorvalaneProtocol::maximumFrameBytes;
    // The number of bytes after which the reader owes a verdict: 14 for an announced length of 10,
    // but only the 4 prefix bytes when the length is out of range.
    const std::size_t needed = stream.size() < 4 ? 4 : (validLength ? 4 + std::size_t{announced} : 4);

    SocketPair socket;
    FrameReader reader;
    FrameReader::Progress progress = FrameReader::Progress::incomplete;
    std::size_t sent = 0;
    for (std::size_t next = 0; sent < stream.size(); ++next) {
        const std::size_t chunk = std::min(chunks[next % chunks.size()], stream.size() - sent);
        writeAll(socket.writer, std::string_view(stream).substr(sent, chunk));
        sent += chunk;
        progress = reader.readFrom(socket.reader);
        // One call per chunk has to be enough: the verdict is due in the same round in which the
        // needed bytes have arrived.
        if (sent < needed) {
            FUZZ_REQUIRE(progress == FrameReader::Progress::incomplete);
        } else {
            break;
        }
    }
    if (sent < needed || stream.empty()) {
        // Closing the writer turns a pause into an end of stream, so the answer must change from
        // incomplete to ended.
        close(socket.writer);
        socket.writer = -1;
        progress = reader.readFrom(socket.reader);
        FUZZ_REQUIRE(progress == FrameReader::Progress::ended);
        FUZZ_REQUIRE(reader.receivedAnything() == !stream.empty());
        return 0;
    }

    FUZZ_REQUIRE(reader.receivedAnything());
    FUZZ_REQUIRE(reader.announcedLength() == announced);
    if (!validLength) {
        FUZZ_REQUIRE(progress == FrameReader::Progress::invalidLength);
        return 0;
    }
    FUZZ_REQUIRE(progress == FrameReader::Progress::complete);
    const Bytes frame = reader.frame();
    FUZZ_REQUIRE(frame.size() == needed);
    FUZZ_REQUIRE(std::equal(frame.begin(), frame.end(), stream.begin(),
                            [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
    // Everything after the frame is still in the socket, in order.
    writeAll(socket.writer, std::string_view(stream).substr(sent));
    close(socket.writer);
    socket.writer = -1;
    // With 14 bytes needed and a first chunk of 20, six bytes are already waiting here before the
    // remainder is added. A reader that took even one of them would break the comparison.
    FUZZ_REQUIRE(drain(socket.reader) == stream.substr(needed));
    return 0;
}
