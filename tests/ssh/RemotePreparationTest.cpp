/*
 * Runs the remote preparation script under a real /bin/sh in a throwaway home and checks what it
 * reports and what it leaves on disk. The fixture feeds the script in on standard input, and
 * readRemoteReport turns the output into either a RemoteReport or a text naming the problem. Tests
 * plant something at the socket path first (a live socket, an abandoned one, a file or a link),
 * run the script, then compare the reported state with the file system. The last two tests start
 * no shell and give the report reader and the path check hand-written text.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "protocol/CorvalaneProtocol.hpp"
#include "ssh/RemotePreparation.hpp"
#include "ssh/RunWithInput.hpp"
#include "system/UniqueFd.hpp"

namespace ssh {

namespace {

namespace fs = std::filesystem;

// The preparation script run for real by /bin/sh, on a home directory of its
// own, as the remote user's login shell runs it.
class RemoteHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Short: the socket path under it must fit sun_path.
        static int count = 0;
        // The pid keeps parallel test processes apart and the counter keeps tests within one
        // process apart; remove_all clears what an earlier process with the same pid may have
        // left.
        top_ = fs::path("/tmp") / ("rp-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::remove_all(top_);
        home_ = top_ / "home";
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(top_); }

    fs::path directory() const { return home_ / "Library/Caches/Corvalane"; }
    fs::path socketPath() const { return CorvalaneProtocol::socketPathUnder(home_.string()); }

    std::variant<RemoteReport, std::string> prepare(bool replaceLive, const std::string& path = "/usr/bin:/bin")
    {
        // env puts HOME, SHELL and PATH in place for the script alone, so this process's own
        // environment stays unchanged. With -s, sh reads the script from standard input.
        const FinishedRun run =
            runWithInput({"/usr/bin/env", "HOME=" + home_.string(), "SHELL=/usr/bin/zsh", "PATH=" + path, "/bin/sh", "-s"},
                         preparationScript(replaceLive), remoteReportBytes);
        // Zero is expected even when the script refuses to go on, as with a linked directory: the
        // refusal travels in the output and comes back as the string alternative.
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        return readRemoteReport(run.output);
    }

    // For tests that expect a report. If a problem came back instead, its text is recorded first,
    // then std::get throws and ends the test.
    RemoteReport::Socket socketState(bool replaceLive, const std::string& path = "/usr/bin:/bin")
    {
        const auto report = prepare(replaceLive, path);
        if (const auto* problem = std::get_if<std::string>(&report)) ADD_FAILURE() << *problem;
        return std::get<RemoteReport>(report).socket;
    }

    // A socket file with a listener, or (`listening` false) one whose listener is gone.
    sys::UniqueFd bound(bool listening)
    {
        // Tests call this before the script has run, so the directory may not exist yet.
        fs::create_directories(directory());
        sys::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // bind creates the socket file and fails if the path is already taken, so a caller must
        // have cleared the path first. The checks here are EXPECT because ASSERT cannot be used in
        // a function that returns a value.
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(socket.get(), 4), 0);
        // Closing the descriptor does not remove the file, which is what leaves a stale socket
        // behind; the caller then gets an empty UniqueFd.
        if (!listening) socket.reset();
        return socket;
    }

    // A PATH with only what the script needs besides its probe, and `probes`.
    std::string tools(const std::vector<const char*>& probes)
    {
        // A new directory for each call, so links made for one probe cannot be found through the
        // PATH of another.
        const fs::path directory = top_ / ("bin-" + std::to_string(++tools_));
        fs::create_directories(directory);
        for (const char* tool : {"mkdir", "chmod", "rm"}) fs::create_symlink(fs::path("/bin") / tool, directory / tool);
        for (const char* probe : probes) fs::create_symlink(fs::path("/usr/bin") / probe, directory / probe);
        return directory.string();
    }

    fs::path top_;
    fs::path home_;
    int tools_ = 0;
};

TEST_F(RemoteHome, MakesThePrivateDirectoryAndReportsTheHome)
{
    const auto report = prepare(false);
    ASSERT_TRUE(std::holds_alternative<RemoteReport>(report)) << std::get<std::string>(report);
    const RemoteReport& remote = std::get<RemoteReport>(report);
    EXPECT_EQ(remote.home, home_.string());
    EXPECT_EQ(remote.shell, "zsh");
    EXPECT_EQ(remote.socket, RemoteReport::Socket::absent);
    // SetUp made only the home, so all three levels come from the script and each must be 0700.
    for (const fs::path& made : {home_ / "Library", home_ / "Library/Caches", directory()})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;

    // An existing directory with looser permissions is made private.
    fs::permissions(directory(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    // Called for its effect as well as its answer: this second run has to bring the mode from 0741
    // back to 0700.
    EXPECT_EQ(socketState(false), RemoteReport::Socket::absent);
    EXPECT_EQ(fs::status(directory()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Every probe form goes through the same rounds at one path: abandoned socket, listener that hangs
// up, listener that stays, and forced replacement. Each round must leave the path free, or the
// next bind fails.
TEST_F(RemoteHome, RemovesAStaleSocketAndKeepsALiveOneUnlessAskedToReplaceIt)
{
    // The probe in each of its forms; without one a socket is taken over.
    struct Probe {
        const char* name;
        std::vector<const char*> tools;
        RemoteReport::Socket stale;
        RemoteReport::Socket live;
    };
    using enum RemoteReport::Socket;
    for (const Probe& probe : {Probe{"perl", {"perl"}, stale, live}, Probe{"python3", {"python3"}, stale, live},
                               Probe{"neither", {}, replaced, replaced}}) {
        SCOPED_TRACE(probe.name);
        const std::string path = tools(probe.tools);

        // The returned descriptor is already empty; only the file left on disk matters.
        bound(false);
        EXPECT_EQ(socketState(false, path), probe.stale);
        EXPECT_FALSE(fs::exists(socketPath()));

        // Accepted and closed at once: a forward whose other end is gone.
        if (probe.live == live) {
            // Skipped when there is no probe, since nothing would connect then: accept would block
            // and the join below would never return. The temporary UniqueFd closes the connection
            // at the end of its statement, so the probe connects and then finds the other end
            // gone.
            sys::UniqueFd closing = bound(true);
            std::thread closer([&] { sys::UniqueFd(::accept(closing.get(), nullptr, nullptr)); });
            EXPECT_EQ(socketState(false, path), stale);
            closer.join();
            EXPECT_FALSE(fs::exists(socketPath()));
        }

        // Accepted and kept open, as a live forward keeps it.
        const sys::UniqueFd listening = bound(true);
        EXPECT_EQ(socketState(false, path), probe.live);
        EXPECT_EQ(fs::exists(socketPath()), probe.live == live);
        // A live result leaves the file in place, so it is removed for the next bind; where the
        // script has already removed it, this does nothing.
        fs::remove(socketPath());
        const sys::UniqueFd again = bound(true);
        EXPECT_EQ(socketState(true, path), replaced);
        EXPECT_FALSE(fs::exists(socketPath()));
    }
}

TEST_F(RemoteHome, LeavesAnythingButASocketAlone)
{
    fs::create_directories(directory());
    std::ofstream(socketPath()) << "not a socket";
    EXPECT_EQ(socketState(false), RemoteReport::Socket::other);
    // Asking for replacement covers sockets only, so the answer and the file stay the same.
    EXPECT_EQ(socketState(true), RemoteReport::Socket::other);
    EXPECT_TRUE(fs::is_regular_file(socketPath()));

    fs::remove(socketPath());
    // The target is never created, so the link dangles. The check below uses is_symlink, which
    // looks at the link itself, where exists would follow it and say false.
    fs::create_symlink(top_ / "elsewhere.sock", socketPath());
    EXPECT_EQ(socketState(true), RemoteReport::Socket::other);
    EXPECT_TRUE(fs::is_symlink(socketPath()));
}

TEST_F(RemoteHome, RefusesADirectoryThatIsALink)
{
    fs::create_directories(home_ / "Library/Caches");
    fs::create_directories(top_ / "target");
    // 0770 differs from the 0700 the script sets, so a chmod that went through the link would
    // show.
    fs::permissions(top_ / "target", fs::perms::owner_all | fs::perms::group_all);
    fs::create_directory_symlink(top_ / "target", directory());
    const auto report = prepare(false);
    ASSERT_TRUE(std::holds_alternative<std::string>(report));
    EXPECT_NE(std::get<std::string>(report).find("0700"), std::string::npos);
    // Not followed: the link's target keeps its mode.
    EXPECT_EQ(fs::status(top_ / "target").permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_all);
}

TEST(RemoteReport, IsCheckedLikeAnyOutsideInput)
{
    const std::string marker = "corvalane-ssh-report-v1\n";
    const auto read = [](const std::string& text) { return readRemoteReport(text); };

    // Text before the marker line, such as a login banner, is skipped.
    const auto good = read("Welcome to build-01!\n" + marker + "home=/home/ann\nshell=bash\nsocket=stale\n");
    ASSERT_TRUE(std::holds_alternative<RemoteReport>(good));
    EXPECT_EQ(std::get<RemoteReport>(good).home, "/home/ann");
    EXPECT_EQ(std::get<RemoteReport>(good).socket, RemoteReport::Socket::stale);

    // Apart from the first, each entry carries the marker, so the refusal comes from what follows
    // it. For the sun_path entry, the home has 61 characters and the socket's path below it adds
    // 53, giving 114 where 107 is the most that fits.
    const std::vector<std::pair<const char*, std::string>> refused{
        {"no report", "home=/home/ann\nsocket=absent\n"},
        {"relative home", marker + "home=ann\nsocket=absent\n"},
        {"a colon splits ssh's -R", marker + "home=/home/a:b\nsocket=absent\n"},
        {"white space", marker + "home=/home/a b\nsocket=absent\n"},
        {"control characters", marker + "home=/home/a\x1b[2J\nsocket=absent\n"},
        {"beyond sun_path", marker + "home=/" + std::string(60, 'h') + "\nsocket=absent\n"},
        {"unknown socket state", marker + "home=/home/ann\nsocket=maybe\n"},
        {"a shell name that is a command", marker + "home=/home/ann\nshell=sh;reboot\nsocket=absent\n"},
        {"repeated home", marker + "home=/home/ann\nhome=/tmp\nsocket=absent\n"},
        {"no socket state", marker + "home=/home/ann\n"},
        {"an unknown line", marker + "home=/home/ann\nsocket=absent\nforward=/tmp/x\n"},
        {"a last line cut", marker + "home=/home/ann\nsocket=absent"},
        {"the remote's error", marker + "home=/home/ann\nshell=sh\nerror=directory\n"},
        {"too long", marker + "home=/home/ann\nsocket=absent\n" + std::string(remoteReportBytes, '\n')},
    };
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::holds_alternative<std::string>(read(text)));
    }
}

TEST(RemoteReport, ForwardablePaths)
{
    EXPECT_TRUE(forwardableSocketPath("/home/ann/Library/Caches/Corvalane/agent-notifications-v1.sock"));
    // 107 characters, the longest that leaves room for the final NUL in Linux's 108-byte sun_path;
    // the 108-character path below is refused.
    EXPECT_TRUE(forwardableSocketPath("/" + std::string(106, 'a')));
    for (const std::string& path : {std::string("relative/x.sock"), std::string(""), "/" + std::string(107, 'a'),
                                    std::string("/a b"), std::string("/a:b"), std::string("/a\nb"), std::string("/a\x7f")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(forwardableSocketPath(path));
    }
}

} // namespace

} // namespace ssh
