// A stand-in for the notification broker in the host's black-box tests. It
// reads one command frame from standard input and, when
// $HOST_TEST_BROKER_RECORD is set, appends one JSON line to that file with the
// command, its pid, and monotonic-clock stamps of when the command arrived and
// when it turned to answering (the line is written just before the answer).
// It then behaves as $HOST_TEST_BROKER_REPLY says ("delivered" when unset):
//   delivered | unavailable | failed   answer that status word
//   silent                             exit without answering
//   crash                              die by SIGKILL without answering
//   hang                               never answer, never exit on its own
//   bad-word                           answer a status that is no outcome word
//   bad-length                         answer a 4 GiB length prefix
//   linger                             answer "delivered", then stay 1 s
//   orphan-silent                      fork a child that keeps standard output
//                                      open and sleeps, then exit without answering
//   orphan-hang                        fork such a child, then never answer
// (the child's pid is recorded as "child_pid").
// $HOST_TEST_BROKER_AUTHORIZE_REPLY, when set, replaces the reply for
// "authorize" commands. $HOST_TEST_BROKER_DELAY_MS delays the answer.
// Like the broker, after a "delivered" it stays until the host confirms or
// closes its input, when the host says it confirms. Started as a spare
// ($CORVALANE_HANDOVER), it says it waits on descriptor 3 and takes its
// hand-over there first: the command's record then holds "answer_by",
// "terminal" and whether the agent's connection came ("agent"); one let go
// without a hand-over exits. When $HOST_TEST_BROKER_SPARE_RECORD is set, a
// spare appends {"pid", "event"} lines to it: "waiting", "handed", "let go".
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

bool readExact(int descriptor, std::uint8_t* into, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::read(descriptor, into + filled, count - filled);
        if (got > 0) filled += static_cast<std::size_t>(got);
        else if (got < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

void writeAll(int descriptor, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        else if (put < 0 && errno == EINTR) continue;
        else return;
    }
}

std::string frame(const std::string& body, std::uint32_t length)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    return bytes + body;
}

std::string statusFrame(const std::string& word)
{
    const std::string body = nlohmann::json{{"version", 1}, {"status", word}}.dump();
    return frame(body, static_cast<std::uint32_t>(body.size()));
}

std::int64_t monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

void appendLine(const char* path, const nlohmann::json& entry)
{
    // One write with O_APPEND: concurrent brokers never interleave lines.
    const std::string line = entry.dump() + "\n";
    const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return;
    writeAll(file, line);
    ::close(file);
}

void spareEvent(const char* event)
{
    if (const char* record = std::getenv("HOST_TEST_BROKER_SPARE_RECORD"))
        appendLine(record, nlohmann::json{{"pid", ::getpid()}, {"event", event}});
}

// A spare's hand-over from descriptor 3: its frame's JSON and whether a
// descriptor came with it; nothing when the host let it go.
std::optional<std::pair<nlohmann::json, bool>> awaitHandOver()
{
    const char waiting = 'w';
    spareEvent("waiting");
    // Like the broker: said only when nothing waits yet, since a send to a
    // host that has gone throws away what it handed over.
    pollfd channel{3, POLLIN, 0};
    if (::poll(&channel, 1, 0) == 0) (void)::send(3, &waiting, 1, MSG_NOSIGNAL);
    std::uint8_t bytes[2048];
    iovec part{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        got = ::recvmsg(3, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 4) return std::nullopt;
    const bool agent = CMSG_FIRSTHDR(&message) != nullptr;
    const nlohmann::json handOver =
        nlohmann::json::parse(bytes + 4, bytes + got, nullptr, false);
    spareEvent("handed");
    return std::make_pair(handOver, agent);
}

} // namespace

// The host's confirmation, or the end of the input.
void awaitConfirmation()
{
    if (setting("CORVALANE_HOST_CONFIRMS", "") != "1") return;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
}

int main()
{
    std::optional<std::pair<nlohmann::json, bool>> handOver;
    if (setting("CORVALANE_HANDOVER", "") == "1") {
        handOver = awaitHandOver();
        if (!handOver) {
            spareEvent("let go");
            return 0;
        }
    }
    std::uint8_t prefix[4];
    if (!readExact(STDIN_FILENO, prefix, 4)) return 0;
    const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                                 (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
    if (length == 0 || length > 16384) return 3;
    std::vector<std::uint8_t> body(length);
    if (!readExact(STDIN_FILENO, body.data(), length)) return 3;
    const std::string text(body.begin(), body.end());

    const std::int64_t received = monotonicNanoseconds();
    const nlohmann::json command = nlohmann::json::parse(text, nullptr, false);

    std::string reply = setting("HOST_TEST_BROKER_REPLY", "delivered");
    if (command.is_object() && command.value("operation", "") == "authorize")
        reply = setting("HOST_TEST_BROKER_AUTHORIZE_REPLY", reply.c_str());

    if (const int delay = std::atoi(setting("HOST_TEST_BROKER_DELAY_MS", "0").c_str()); delay > 0)
        ::usleep(static_cast<useconds_t>(delay) * 1000);

    pid_t child = 0;
    if (reply == "orphan-silent" || reply == "orphan-hang") {
        child = ::fork();
        if (child == 0) {
            // Stays in the broker's process group, holding its output.
            ::sleep(60);
            ::_exit(0);
        }
    }

    if (const char* record = std::getenv("HOST_TEST_BROKER_RECORD")) {
        nlohmann::json entry{{"pid", ::getpid()},
                             {"frame_length", length},
                             {"command", command},
                             {"received_ns", received},
                             {"answering_ns", monotonicNanoseconds()}};
        if (child > 0) entry["child_pid"] = child;
        // How the host asked for it to be shown: in the environment of a
        // broker started with its command, in the hand-over of a spare (in
        // the environment's terms).
        if (handOver) {
            const nlohmann::json& handed = handOver->first;
            entry["answer_by"] = handed.value("answer_by", nlohmann::json());
            entry["terminal"] = handed.value("terminal", nlohmann::json());
            entry["agent"] = handOver->second;
            const auto flag = [&](const char* key) { return handed.value(key, false) ? "1" : "0"; };
            entry["presentation"] = {{"CORVALANE_REPLACE", flag("replace")},
                                     {"CORVALANE_URGENCY", std::to_string(handed.value("urgency", -1))},
                                     {"CORVALANE_SOUND", flag("sound")},
                                     {"CORVALANE_EXPIRE_MS", std::to_string(handed.value("expire", -2))}};
        } else {
            for (const char* name : {"CORVALANE_REPLACE", "CORVALANE_URGENCY", "CORVALANE_SOUND", "CORVALANE_EXPIRE_MS"})
                if (const char* value = std::getenv(name)) entry["presentation"][name] = value;
        }
        appendLine(record, entry);
    }

    if (reply == "silent" || reply == "orphan-silent") return 0;
    if (reply == "crash") ::raise(SIGKILL);
    if (reply == "hang" || reply == "orphan-hang") {
        for (;;) ::pause();
    }
    if (reply == "bad-word") {
        writeAll(STDOUT_FILENO, statusFrame("Delivered"));
        return 0;
    }
    if (reply == "bad-length") {
        writeAll(STDOUT_FILENO, frame("", 0xFFFFFFFFu));
        return 0;
    }
    if (reply == "linger") {
        writeAll(STDOUT_FILENO, statusFrame("delivered"));
        awaitConfirmation();
        ::sleep(1);
        return 0;
    }
    writeAll(STDOUT_FILENO, statusFrame(reply));
    if (reply == "delivered") awaitConfirmation();
    return 0;
}
