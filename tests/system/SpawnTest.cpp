// What a spawned child starts with, read from its /proc entry while it runs.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/Spawn.hpp"
#include "system/UniqueFd.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A child that waits to be looked at, ended and reaped by the destructor.
class Sleeper {
public:
    explicit Sleeper(const sys::SpawnOptions& options, const char* program = "/bin/sleep")
    {
        char name[] = "sleep";
        char seconds[] = "60";
        char* arguments[] = {name, seconds, nullptr};
        pid_ = sys::spawn(program, arguments, environ, options);
    }
    ~Sleeper()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    pid_t pid() const { return pid_; }
    fs::path proc() const { return fs::path("/proc") / std::to_string(pid_); }

    // A line of /proc/<pid>/status, such as "SigBlk", without its name.
    std::string status(const std::string& field) const
    {
        std::ifstream in(proc() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
        return "";
    }

    // What it holds once asleep: sleep(1) opens and closes locale files as it
    // starts, which a look too early would count as inherited.
    std::set<int> descriptors() const
    {
        awaitSleep();
        std::set<int> open;
        for (const auto& entry : fs::directory_iterator(proc() / "fd")) open.insert(std::stoi(entry.path().filename()));
        return open;
    }

private:
    // Until /proc/<pid>/syscall shows it in nanosleep; a hang guard, not a
    // time check.
    void awaitSleep() const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            long number = -1;
            std::ifstream(proc() / "syscall") >> number;
            if (number == SYS_clock_nanosleep) return;
#ifdef SYS_nanosleep
            if (number == SYS_nanosleep) return;
#endif
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the child never went to sleep";
    }

    pid_t pid_ = -1;
};

// The parent blocks and ignores signals, as the host and the keeper do.
class ParentSignals {
public:
    ParentSignals()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask_);
        previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
    }
    ~ParentSignals()
    {
        std::signal(SIGPIPE, previousPipe_);
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }

private:
    sigset_t previousMask_{};
    void (*previousPipe_)(int) = nullptr;
};

TEST(Spawn, TheChildStartsWithNoSignalBlockedOrIgnored)
{
    const ParentSignals parent;
    const Sleeper child{sys::SpawnOptions{}};
    // Signals 1 to 31. The C library's own real-time signals above them are
    // left ignored by posix_spawn in a threaded parent, beyond our reach.
    const auto standard = [](const std::string& mask) { return std::stoull(mask, nullptr, 16) & 0x7fffffffull; };
    EXPECT_EQ(standard(child.status("SigBlk")), 0u);
    EXPECT_EQ(standard(child.status("SigIgn")), 0u);
}

TEST(Spawn, GroupsAndSessions)
{
    using Group = sys::SpawnOptions::Group;
    struct Case {
        Group group;
        bool leadsGroup;
        bool leadsSession;
    };
    for (const Case& expected : {Case{Group::ours, false, false}, Case{Group::ownGroup, true, false},
                                 Case{Group::ownSession, true, true}}) {
        sys::SpawnOptions options;
        options.group = expected.group;
        const Sleeper child(options);
        SCOPED_TRACE(static_cast<int>(expected.group));
        EXPECT_EQ(::getpgid(child.pid()) == child.pid(), expected.leadsGroup);
        EXPECT_EQ(::getpgid(child.pid()) == ::getpgrp(), !expected.leadsGroup);
        EXPECT_EQ(::getsid(child.pid()) == child.pid(), expected.leadsSession);
    }
}

TEST(Spawn, StreamsPassedDescriptorsAndDirectory)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const sys::UniqueFd readEnd(ends[0]);
    const sys::UniqueFd writeEnd(ends[1]);
    // Open without close-on-exec: only closeOthers keeps it from the child.
    const sys::UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray);

    sys::SpawnOptions options;
    options.input = sys::SpawnOptions::nullDevice;
    options.output = writeEnd.get();
    options.error = sys::SpawnOptions::nullDevice;
    // Passed in the reverse of their numbers: each lands where it is listed.
    options.passed = {writeEnd.get(), readEnd.get()};
    options.closeOthers = true;
    options.directory = "/";
    const Sleeper child(options);

    EXPECT_EQ(child.descriptors(), (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(fs::read_symlink(child.proc() / "fd" / "0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(child.proc() / "fd" / "2"), "/dev/null");
    const auto inode = [](const fs::path& path) {
        struct stat about {};
        return ::stat(path.c_str(), &about) == 0 ? about.st_ino : 0;
    };
    struct stat ours {};
    ASSERT_EQ(::fstat(writeEnd.get(), &ours), 0);
    EXPECT_EQ(inode(child.proc() / "fd" / "1"), ours.st_ino);
    EXPECT_EQ(fs::read_symlink(child.proc() / "fd" / "3"), fs::read_symlink(child.proc() / "fd" / "1"));
    EXPECT_EQ(fs::read_symlink(child.proc() / "fd" / "4"),
              fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(readEnd.get())));
    EXPECT_EQ(fs::read_symlink(child.proc() / "cwd"), "/");
}

TEST(Spawn, AProgramThatCannotStartIsAnError)
{
    try {
        const Sleeper child(sys::SpawnOptions{}, "/nonexistent/sleep");
        ADD_FAILURE() << "started";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), ENOENT);
    }
    sys::SpawnOptions searched;
    searched.searchPath = true;
    const Sleeper child(searched, "sleep");
    EXPECT_GT(child.pid(), 0);
}

} // namespace

// A child nobody took over is gone and reaped with its group; one released
// to its owner runs on.
TEST(Spawn, AStartedChildNotReleasedIsKilledAndReaped)
{
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released);
        sys::SpawnOptions options;
        options.group = sys::SpawnOptions::Group::ownGroup;
        char shell[] = "/bin/sh";
        char flag[] = "-c";
        // A grandchild in the group, which only a signal to the group reaches.
        char script[] = "sleep 60 & wait";
        char* arguments[] = {shell, flag, script, nullptr};
        pid_t pid = -1;
        {
            sys::StartedChild child(sys::spawn(shell, arguments, environ, options), true);
            pid = child.pid();
            if (released) {
                EXPECT_EQ(child.release(), pid);
            }
        }
        if (released) {
            EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
            ::kill(-pid, SIGKILL);
            EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
        } else {
            EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
            EXPECT_EQ(errno, ECHILD);
        }
        // Nothing of its group is left.
        for (int tries = 0; tries < 500 && ::kill(-pid, 0) == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(::kill(-pid, 0), 0);
    }
}
