#pragma once

// Helpers shared by the protocol tests: byte literals, socket pairs, and a
// signal that interrupts a thread only once it is known to be blocked in a
// given system call (read from /proc, so no guessing with sleeps).

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "protocol/CorvalaneProtocol.hpp"
#include "system/FileHandle.hpp"

namespace protocol::test {

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }

// A connected AF_UNIX stream pair; either end can be closed early.
class SocketPair {
public:
    SocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) throw std::runtime_error("socketpair");
    }
    ~SocketPair()
    {
        close(0);
        close(1);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int first() const { return fds_[0]; }
    int second() const { return fds_[1]; }
    void close(int which)
    {
        if (fds_[which] >= 0) ::close(fds_[which]);
        fds_[which] = -1;
    }

private:
    int fds_[2];
};

// Writes all of `data` to a descriptor the test owns.
inline void writeAll(int descriptor, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t put = ::write(descriptor, data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("test write failed");
        data.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Everything left in a descriptor until its end.
inline std::string readToEnd(int descriptor)
{
    std::string rest;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return rest;
        rest.append(buffer, static_cast<std::size_t>(got));
    }
}

// The system call a thread is blocked in, -1 while it runs, or nothing once
// it has ended.
inline std::optional<long> blockedSystemCall(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    if (!file) return std::nullopt;
    std::string first;
    if (!(file >> first) || first == "running") return -1;
    try {
        return std::stol(first);
    } catch (const std::exception&) {
        return -1;
    }
}

// Waits until `thread` is blocked in one of `calls`; false when it ends
// first or after 5 s.
inline bool waitUntilBlocked(pid_t thread, const std::vector<long>& calls)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        const std::optional<long> call = blockedSystemCall(thread);
        if (!call) return false;
        for (long wanted : calls)
            if (*call == wanted) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

// Waits until nothing is left unread on `descriptor`; false after 5 s.
inline bool waitUntilConsumed(int descriptor)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        int pending = 0;
        if (::ioctl(descriptor, FIONREAD, &pending) != 0) return false;
        if (pending == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

// SIGUSR1 with a counting handler and without SA_RESTART, so that a blocked
// read or write returns EINTR (or a short count) to the code under test.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        delivered_ = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { delivered_.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

    int delivered() const { return delivered_.load(); }

    // Waits until `thread` is blocked in one of `calls`, signals it and waits
    // for the handler to have run. False when either wait times out.
    bool interruptWhileBlocked(pid_t thread, pthread_t handle, const std::vector<long>& calls)
    {
        using namespace std::chrono_literals;
        if (!waitUntilBlocked(thread, calls)) return false;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        const int before = delivered();
        if (::pthread_kill(handle, SIGUSR1) != 0) return false;
        while (delivered() == before) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

private:
    static inline std::atomic<int> delivered_{0};
    struct sigaction previous_ {};
};

inline const std::vector<long> readCalls{SYS_read, SYS_recvfrom, SYS_recvmsg};
inline const std::vector<long> writeCalls{SYS_write, SYS_sendto, SYS_sendmsg};

// A thread that tells its kernel id before it runs `work`; joined on scope exit.
class Worker {
public:
    template <class Work>
    explicit Worker(Work work)
    {
        std::promise<pid_t> started;
        std::future<pid_t> id = started.get_future();
        thread_ = std::thread([&started, work = std::move(work)]() mutable {
            started.set_value(::gettid());
            work();
        });
        id_ = id.get();
    }
    ~Worker() { join(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    pid_t id() const { return id_; }
    pthread_t handle() { return thread_.native_handle(); }
    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    pid_t id_ = 0;
};

// Ignores SIGPIPE for one scope, so that a broken pipe shows up as EPIPE.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() { previous_ = std::signal(SIGPIPE, SIG_IGN); }
    ~IgnoredBrokenPipe() { std::signal(SIGPIPE, previous_); }
    IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
    IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

private:
    void (*previous_)(int);
};

} // namespace protocol::test
