/*
 * Tests what readAgentProcess collects about a process and its ancestors, and where it stops. Most
 * tests write a small procfs-like tree with ProcTree::add and then read it with a root, a pid and
 * the expected user id; the last one reads the real /proc. The result holds selected environment
 * variables, the working directory, the ancestry with the process itself first, and the arguments
 * of an ssh client. The tests also fix the limits: size bounds, ownership and start times.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/agent/AgentProcess.hpp"
#include "ProcTree.hpp"

namespace host {

namespace {

namespace fs = std::filesystem;

// Ends every entry with a zero, as procfs does in both environ and cmdline, so the tests use it
// for either.
std::string block(std::initializer_list<std::string> entries)
{
    std::string result;
    for (const std::string& entry : entries) result += entry + '\0';
    return result;
}

TEST_F(ProcTree, KeepsOnlyTheVariablesThatTellWhereTheAgentRuns)
{
    add({30, 20, "corvalane-notif", 1000, 300,
         block({"HOME=/home/ann", "TMUX=/tmp/tmux-1000/default,77,0", "TMUX_PANE=%3", "SECRET_TOKEN=abc",
                "TMUX_PANE=%9", "WINDOWID=4194317"})});
    const auto agent = readAgentProcess(root_, 30, 1000);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->variable("TMUX"), "/tmp/tmux-1000/default,77,0");
    // The first definition wins, as for getenv.
    EXPECT_EQ(agent->variable("TMUX_PANE"), "%3");
    EXPECT_EQ(agent->variable("WINDOWID"), "4194317");
    EXPECT_FALSE(agent->variable("SECRET_TOKEN"));
    EXPECT_FALSE(agent->variable("HOME"));
    EXPECT_EQ(agent->workingDirectory, "/home/ann/src/api");
}

TEST_F(ProcTree, DropsOversizedValuesAndAnEntryCutAtTheBound)
{
    const std::string huge(agent_process_limits::valueBytes + 1, 'x');
    std::string environment = block({"DISPLAY=" + huge, "WINDOWID=12"});
    // Fills up so that the next entry straddles the bound. The filler stops 8 bytes short of it
    // and its zero takes one more, so KITTY_WINDOW_ID starts 7 bytes before the bound and only
    // "KITTY_W" lies inside.
    environment.append(agent_process_limits::environmentBytes - environment.size() - 8, 'y');
    environment += '\0';
    environment += "KITTY_WINDOW_ID=5"; // starts before the bound, ends after it
    environment += std::string(64, '5') + '\0';
    add({30, 1, "tool", 1000, 300, environment});
    const auto agent = readAgentProcess(root_, 30, 1000);
    ASSERT_TRUE(agent);
    // A value one byte too long is dropped whole, not shortened, and the variable after it is
    // still read.
    EXPECT_FALSE(agent->variable("DISPLAY"));
    EXPECT_EQ(agent->variable("WINDOWID"), "12");
    EXPECT_FALSE(agent->variable("KITTY_WINDOW_ID"));
}

TEST_F(ProcTree, WalksTheAncestryWhileItIsTheSameUsersAndOlder)
{
    add({10, 1, "systemd", 1000, 10, "", "/usr/lib/systemd/systemd"});
    add({15, 10, "gnome-terminal-", 1000, 50, "", "/usr/libexec/gnome-terminal-server"});
    add({20, 15, "bash", 1000, 100, "", "/usr/bin/bash"});
    add({25, 20, "node (x) y", 1000, 200, "", "/usr/bin/node"});
    add({30, 25, "corvalane-notif", 1000, 300, block({"DISPLAY=:0"})});
    const auto agent = readAgentProcess(root_, 30, 1000);
    ASSERT_TRUE(agent);
    // The tree has no entry for pid 1, so the list ends with systemd at pid 10.
    ASSERT_EQ(agent->ancestry.size(), 5u);
    EXPECT_EQ(agent->ancestry[0].pid, 30);
    // The parenthesis and spaces in this name would shift the later stat fields for a reader that
    // splits at the first ")", and the walk would lose the parent or start time.
    EXPECT_EQ(agent->ancestry[1].name, "node (x) y");
    EXPECT_EQ(agent->ancestry[2].executable, "/usr/bin/bash");
    EXPECT_EQ(agent->ancestry[3].name, "gnome-terminal-");
    EXPECT_EQ(agent->ancestry[4].pid, 10);
}

TEST_F(ProcTree, NamesEachProgramByItsFirstArgumentNotItsCutComm)
{
    using namespace std::string_view_literals;
    const struct {
        // The sv suffix keeps the length of the literal; built from a plain pointer, the view
        // would end at the first zero.
        std::string_view cmdline; // with its zeros
        const char* command;
    } cases[] = {
        {"/usr/bin/dbus-run-session\0--\0bash\0"sv, "dbus-run-session"},
        {"-bash\0"sv, "-bash"},
        {"node\0server.js\0"sv, "node"},
        {"sshd: ann@pts/0"sv, ""}, // a title, not a path
        {""sv, ""},                // a kernel thread, or unreadable
    };
    pid_t pid = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The comm is already cut to 15 characters, so taking the command from it would fail the
        // first case.
        add({pid, 1, "dbus-run-sessio", 1000, 300, "", "/usr/bin/tool", "/", std::string(c.cmdline)});
        const auto agent = readAgentProcess(root_, pid, 1000);
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->ancestry[0].command, c.command);
        ++pid;
    }
}

TEST_F(ProcTree, StopsAtAnotherUserOrAParentYoungerThanItsChild)
{
    struct Case {
        const char* name;
        uid_t parentUser;
        unsigned long long parentStarted;
    };
    // Each case breaks one condition only. In the first the parent is older but belongs to user 0;
    // in the second the user matches, but the parent started at 400, after its child at 300, as
    // happens when a pid is given to a new process.
    for (const Case& c : {Case{"another user", 0, 100}, Case{"reused pid", 1000, 400}}) {
        SCOPED_TRACE(c.name);
        // Both cases use pids 20 and 30, and add can't create the same links twice.
        fs::remove_all(root_);
        fs::create_directories(root_);
        add({20, 1, "bash", c.parentUser, c.parentStarted});
        add({30, 20, "tool", 1000, 300});
        const auto agent = readAgentProcess(root_, 30, 1000);
        ASSERT_TRUE(agent);
        EXPECT_EQ(agent->ancestry.size(), 1u);
    }
}

TEST_F(ProcTree, RefusesAnotherUsersProcessAndAMissingOne)
{
    add({30, 1, "tool", 0, 300, block({"WINDOWID=1"})});
    // User 0 owns pid 30, pid 31 has no directory, and 0 is no process to look up. All three give
    // an empty result, not a partial one.
    EXPECT_FALSE(readAgentProcess(root_, 30, 1000));
    EXPECT_FALSE(readAgentProcess(root_, 31, 1000));
    EXPECT_FALSE(readAgentProcess(root_, 0, 1000));
}

TEST_F(ProcTree, TheAncestryIsBounded)
{
    // Makes a chain of twice the limit plus one. Each start time equals the pid, so every parent
    // is older than its child and only the limit can end the walk.
    const pid_t deepest = 100 + static_cast<pid_t>(agent_process_limits::ancestors) * 2;
    for (pid_t pid = 100; pid <= deepest; ++pid)
        add({pid, pid == 100 ? 1 : pid - 1, "sh", 1000, static_cast<unsigned long long>(pid)});
    const auto agent = readAgentProcess(root_, deepest, 1000);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->ancestry.size(), agent_process_limits::ancestors);
}

TEST_F(ProcTree, ReadsTheArgumentsOfAnSshClientOnly)
{
    const std::string arguments = block({"ssh", "-p", "2222", "ann@build-01", "make test"});
    add({30, 1, "ssh", 1000, 300, "", "/usr/bin/ssh", "/home/ann", arguments});
    add({31, 1, "corvalane-notif", 1000, 300, "", "/usr/bin/corvalane-notify", "/home/ann",
         block({"corvalane-notify", "--title", "private", "--summary", "text"})});
    const auto client = readAgentProcess(root_, 30, 1000);
    ASSERT_TRUE(client);
    // The program name is left out, so the list starts with the first real argument.
    EXPECT_EQ(client->sshArguments, (std::vector<std::string>{"-p", "2222", "ann@build-01", "make test"}));
    // An agent's own arguments hold its notification text: never kept.
    const auto agent = readAgentProcess(root_, 31, 1000);
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->sshArguments.empty());
}

TEST_F(ProcTree, SshArgumentsAreBoundedAndACutArgumentIsDropped)
{
    std::string arguments = block({"ssh", "build-01"});
    // A whole argument, then one that starts 3 bytes before the bound.
    const std::size_t filler = agent_process_limits::argumentBytes - arguments.size() - 4;
    arguments += std::string(filler, 'c') + '\0';
    arguments += "cut-at-the-bound";
    arguments += '\0';
    add({30, 1, "ssh", 1000, 300, "", "/usr/bin/ssh", "/home/ann", arguments});
    const auto client = readAgentProcess(root_, 30, 1000);
    ASSERT_TRUE(client);
    // Of the four arguments, "ssh" is left out as the program name and the last is dropped because
    // its end lies past the bound.
    ASSERT_EQ(client->sshArguments.size(), 2u);
    EXPECT_EQ(client->sshArguments[0], "build-01");
    EXPECT_EQ(client->sshArguments[1], std::string(filler, 'c'));
}

TEST(AgentProcess, ReadsARealProcessOfTheSameUser)
{
    // Compares with what the system itself reports, so the reader is not tested against ProcTree's
    // idea of the format alone.
    const auto agent = readAgentProcess("/proc", ::getpid(), ::geteuid());
    ASSERT_TRUE(agent);
    ASSERT_FALSE(agent->ancestry.empty());
    EXPECT_EQ(agent->ancestry.front().pid, ::getpid());
    EXPECT_EQ(agent->ancestry.front().executable, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(agent->workingDirectory, fs::current_path().string());
    // The parent may belong to another user, and then the list rightly holds one entry.
    if (agent->ancestry.size() > 1) {
        EXPECT_EQ(agent->ancestry[1].pid, ::getppid());
    }
}

} // namespace

} // namespace host
