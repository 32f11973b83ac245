/*
 * Tests how the text that names an agent is derived from the process that sent a notification.
 * identifyProgram turns one ProcessEntry into a name and a role, agentName picks from a whole
 * ancestry, and attribution adds the working directory. The recorded shapes take the full path
 * from a procfs-like tree through readAgentProcess, while the other tests build ProcessEntry and
 * AgentProcess values in memory. Order matters in both: the tool comes first, then its parent, and
 * so on outward.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProcTree.hpp"
#include "host/agent/AgentName.hpp"
#include "host/agent/AgentProcess.hpp"
#include "host/agent/Attribution.hpp"
#include "host/agent/TerminalContext.hpp"

namespace host {
namespace {

constexpr const char* runtime = "AbCdEfGhIjKlMnOpQrStUw";

// Ends every argument with a zero, the last one too, which is the layout of a procfs cmdline:
// {"a", "bc"} becomes 5 bytes.
std::string zeroSeparated(const std::vector<std::string>& arguments)
{
    std::string block;
    for (const std::string& argument : arguments) block += argument + '\0';
    return block;
}

// Each file of agent/shapes is what /proc showed of one real agent's
// ancestry, from the tool's parent up to the tmux server it ran in
// (recorded by tests/host/agent_shapes.py), and the text it must show.
class RecordedShapes : public ProcTree {};

TEST_F(RecordedShapes, EachAgentIsNamedAsItsNotificationShowsIt)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(CORVALANE_AGENT_SHAPES)) files.push_back(entry.path());
    // directory_iterator promises no order. Sorting gives each shape the same pids in every run,
    // so a failure can be repeated.
    std::sort(files.begin(), files.end());
    // Without a lower bound, an empty folder would let the loop below pass with nothing checked.
    ASSERT_GE(files.size(), 10u);
    pid_t tool = 1000;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const nlohmann::json shape = nlohmann::json::parse(std::ifstream(file));
        std::string environment;
        // The recorded variables all go to the tool's own process; the ancestors below get an
        // empty environment.
        for (const auto& [name, value] : shape["environment"].items())
            environment += name + "=" + value.get<std::string>() + '\0';
        const auto& processes = shape["processes"];
        // The tool, then its ancestors, each older than its child.
        add({tool, tool + 1, "corvalane-notif", 1000, 5000, environment, "/usr/bin/corvalane-notify",
             shape["cwd"].get<std::string>(), zeroSeparated({"corvalane-notify", "--title", "t", "--summary", "s"})});
        // Ancestor i gets pid tool + 1 + i and names the next pid as its parent, while the last
        // one names pid 1. For tool 1000 that gives 1001 started at 4000, 1002 at 3990 and so on,
        // all before the tool's 5000. The falling start times are needed because readAgentProcess
        // ends the ancestry at a parent younger than its child.
        for (std::size_t i = 0; i < processes.size(); ++i) {
            const auto& process = processes[i];
            const pid_t pid = tool + 1 + static_cast<pid_t>(i);
            add({pid, i + 1 == processes.size() ? 1 : pid + 1, process["comm"].get<std::string>(), 1000,
                 4000 - i * 10, "", process["exe"].get<std::string>(), "/home/ann",
                 zeroSeparated(process["cmdline"].get<std::vector<std::string>>()),
                 process["stdin"].get<std::string>()});
        }
        const auto agent = readAgentProcess(root_, tool, 1000);
        ASSERT_TRUE(agent);
        // The home folder is passed in, so the text doesn't depend on who runs the test; paths
        // below it are shown with a tilde.
        EXPECT_EQ(attribution(terminalContext(*agent), runtime, "/home/ann"), shape["shown"].get<std::string>());
        // All shapes share one tree, so each gets its own block of 100 pids, enough for the tool
        // and 99 ancestors. A pid used twice would make create_symlink throw in add.
        tool += 100;
    }
}

// Builds in memory the entry that identifyProgram reads, so a case needs only an executable and
// its arguments. The comm has to be passed only where a process has changed its own.
ProcessEntry process(std::string executable, std::vector<std::string> arguments, bool terminal = false,
                     std::string comm = "")
{
    ProcessEntry entry;
    entry.executable = std::move(executable);
    if (!arguments.empty()) {
        const std::string& first = arguments.front();
        // A first argument with a space or colon is taken as a title and leaves command empty.
        // Otherwise the part after the last slash is kept: "/bin/bash" gives "bash". Without a
        // slash, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole string.
        if (first.find_first_of(" :") == std::string::npos) entry.command = first.substr(first.rfind('/') + 1);
    }
    // The kernel keeps 15 characters of a comm, so the derived name is cut alike:
    // "dbus-run-session" becomes "dbus-run-sessio". An explicit comm is used as given.
    entry.name = comm.empty() ? entry.executable.substr(entry.executable.rfind('/') + 1).substr(0, 15) : comm;
    entry.arguments = std::move(arguments);
    entry.terminalInput = terminal;
    return entry;
}

using Role = ProgramIdentity::Role;

// Command lines of interpreters not run here, written from their manuals,
// and the option forms the recorded shapes do not show.
TEST(AgentName, AnInterpreterIsNamedByWhatItRuns)
{
    struct Case {
        const char* name;
        ProcessEntry process;
        // For shells the role depends on what they read. A script file gives shellScript, and -c
        // gives passThrough even on a terminal. A bare shell is userShell when its input is a
        // terminal and passThrough when it is not, even with -i.
        Role role;
        std::string shown;
    };
    // Names lose their folder and extension, so bin/agent.ts shows as "agent". An entry point such
    // as dist/cli.js or __main__.py takes the name of the project folder above it, and a path
    // below node_modules takes the innermost package, scope included. An option that takes a value
    // must be skipped together with it: after -r, "ts-node/register" is not the script. Where code
    // is given inline or no script follows, the interpreter's own name stands. A changed first
    // argument wins over the script, as in the exec -a case.
    const std::vector<Case> cases{
        {"node, options before the script", process("/usr/bin/node", {"node", "--enable-source-maps", "-r", "ts-node/register", "bin/agent.ts", "fix it"}), Role::program, "agent"},
        {"node, a scoped package", process("/usr/bin/node", {"node", "/usr/lib/node_modules/@acme/agent/dist/cli.js"}), Role::program, "@acme/agent"},
        {"node, a package inside another", process("/usr/bin/node", {"node", "/app/node_modules/a/node_modules/b/index.js"}), Role::program, "b"},
        {"node, a command link in node_modules/.bin (npx)", process("/usr/bin/node", {"node", "/home/ann/.npm/_npx/4f1a/node_modules/.bin/some-agent"}), Role::program, "some-agent"},
        {"node, an entry point named for its role", process("/usr/bin/node", {"node", "/home/ann/src/some-agent/dist/cli.js"}), Role::program, "some-agent"},
        {"node -e: no script", process("/usr/bin/node", {"node", "-e", "require('x')"}), Role::program, "node"},
        {"node --eval=", process("/usr/bin/node", {"node", "--eval=1"}), Role::program, "node"},
        {"node with no arguments", process("/usr/bin/node", {"node"}), Role::program, "node"},
        {"deno run", process("/usr/bin/deno", {"deno", "run", "--allow-read", "--config", "deno.json", "agent.ts"}), Role::program, "agent"},
        {"bun run", process("/usr/bin/bun", {"bun", "run", "src/agent.tsx"}), Role::program, "agent"},
        {"bun x", process("/usr/bin/bun", {"bun", "x", "some-agent"}), Role::program, "some-agent"},
        {"bunx", process("/usr/bin/bun", {"bunx", "some-agent"}), Role::program, "some-agent"},
        {"python -m", process("/usr/bin/python3.11", {"python3", "-u", "-m", "pyagent"}), Role::program, "pyagent"},
        {"python -m, clustered and joined", process("/usr/bin/python3.11", {"python3", "-Bmpyagent.cli"}), Role::program, "pyagent.cli"},
        {"python -m package.__main__", process("/usr/bin/python3.11", {"python3", "-m", "pyagent.__main__"}), Role::program, "pyagent"},
        {"python -W value, then a script", process("/usr/bin/python3.11", {"python3", "-W", "ignore", "tools/run_agent.py"}), Role::program, "run_agent"},
        {"python -c", process("/usr/bin/python3.11", {"python3", "-c", "import agent"}), Role::program, "python3"},
        {"python running a package folder", process("/usr/bin/python3.11", {"python3", "/opt/pyagent/__main__.py"}), Role::program, "pyagent"},
        {"pypy", process("/usr/bin/pypy3", {"pypy3", "agent.py"}), Role::program, "agent"},
        {"ruby -I dir", process("/usr/bin/ruby3.1", {"ruby", "-I", "lib", "exe/rbagent"}), Role::program, "rbagent"},
        {"ruby -e", process("/usr/bin/ruby3.1", {"ruby", "-e", "puts 1"}), Role::program, "ruby"},
        {"perl, clustered -e", process("/usr/bin/perl", {"perl", "-lne", "print"}), Role::program, "perl"},
        {"perl -Mmodule, then a script", process("/usr/bin/perl", {"perl", "-Mstrict", "watch.pl"}), Role::program, "watch"},
        {"php -f", process("/usr/bin/php8.2", {"php", "-f", "agent.php"}), Role::program, "agent"},
        {"lua", process("/usr/bin/lua5.4", {"lua5.4", "agent.lua"}), Role::program, "agent"},
        {"a script after --", process("/usr/bin/node", {"node", "--", "-dash-named.js"}), Role::program, "-dash-named"},
        {"an interpreter that retitled itself", process("/usr/bin/node", {"some-agent"}, false, "some-agent"), Role::program, "some-agent"},
        {"a title with a status: the kernel's name", process("/usr/bin/node", {"some agent: busy"}, false, "some agent: bus"), Role::program, "some agent: bus"},
        {"exec -a", process("/usr/bin/python3.11", {"renamed", "agent.py"}), Role::program, "renamed"},
        {"a native program", process("/usr/local/bin/native-agent", {"native-agent", "--watch"}), Role::program, "native-agent"},
        {"a wrapper", process("/usr/bin/timeout", {"timeout", "5", "corvalane-notify"}), Role::passThrough, "timeout"},
        {"bash script", process("/usr/bin/bash", {"/bin/bash", "./build.sh"}), Role::shellScript, "build"},
        {"bash -o value, then a script", process("/usr/bin/bash", {"bash", "-o", "pipefail", "-x", "ci/run.bash"}), Role::shellScript, "run"},
        {"bash +O value", process("/usr/bin/bash", {"bash", "+O", "extglob", "tidy"}), Role::shellScript, "tidy"},
        {"bash -lc", process("/usr/bin/bash", {"bash", "-lc", "corvalane-notify"}, true), Role::passThrough, "bash"},
        {"sh -c with a name after it", process("/usr/bin/dash", {"sh", "-c", "exec \"$0\"", "hook"}), Role::passThrough, "sh"},
        {"fish -c", process("/usr/bin/fish", {"fish", "--command=x"}, true), Role::passThrough, "fish"},
        {"fish script", process("/usr/bin/fish", {"fish", "--no-config", "check.fish"}), Role::shellScript, "check"},
        {"a shell reading a pipe", process("/usr/bin/bash", {"bash"}, false), Role::passThrough, "bash"},
        {"a shell reading its user's terminal", process("/usr/bin/zsh", {"-zsh"}, true), Role::userShell, "zsh"},
        {"an interactive shell on a pipe", process("/usr/bin/bash", {"bash", "-i"}, false), Role::passThrough, "bash"},
        {"busybox sh", process("/bin/busybox", {"sh", "script.sh"}), Role::shellScript, "script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramIdentity identity = identifyProgram(c.process);
        EXPECT_EQ(identity.role, c.role);
        EXPECT_EQ(identity.name, c.shown);
    }
}

// Takes the parents nearest first. They are passed by value, so moving them out below leaves the
// entries that several cases share intact.
AgentProcess ancestry(std::vector<ProcessEntry> parents, std::vector<std::pair<std::string, std::string>> environment = {})
{
    AgentProcess agent;
    agent.environment = std::move(environment);
    // Index 0 is the notifying tool itself, as in the list readAgentProcess returns. It must never
    // be picked as the agent.
    agent.ancestry.push_back(process("/usr/bin/corvalane-notify", {}));
    for (ProcessEntry& parent : parents) agent.ancestry.push_back(std::move(parent));
    return agent;
}

TEST(AgentName, TheProgramAboveHooksAndShellsNamesTheAgent)
{
    const ProcessEntry userShell = process("/usr/bin/bash", {"bash"}, true);
    // With -c this shell is a passThrough: it gives the name "sh" only when nothing better is
    // found above it.
    const ProcessEntry hookShell = process("/usr/bin/dash", {"sh", "-c", "corvalane-notify"});
    const ProcessEntry node = process("/usr/bin/node", {"node", "/home/ann/.local/bin/some-agent"});
    struct Case {
        const char* name;
        AgentProcess agent;
        // Empty when no entry in the chain can give a name, as with nohup alone.
        std::optional<std::string> shown;
    };
    // A program outranks the scripts and shells below it, so node names the agent although
    // notify.sh is nearer. Without a program the outermost script wins: "build", not "inner". The
    // user's shell closes the chain, so dbus-run-session above it is not considered, and it gives
    // the name itself when only hook shells lie below. A wrapper such as timeout is passed over
    // even as a last resort, where sh is not. A name set in the environment beats them all unless
    // it is blank.
    const std::vector<Case> cases{
        {"a hook script under the agent", ancestry({process("/usr/bin/bash", {"/bin/bash", "hooks/notify.sh"}), hookShell, node, userShell}), "some-agent"},
        {"a shell script is the agent when no program runs it", ancestry({hookShell, process("/usr/bin/bash", {"bash", "inner.sh"}), process("/usr/bin/bash", {"bash", "./build.sh"}), userShell}), "build"},
        {"the user's shell ends the chain: what runs the terminal is not the agent", ancestry({process("/usr/bin/bash", {"bash", "./build.sh"}), userShell, process("/usr/bin/dbus-run-session", {"dbus-run-session", "xfce4-terminal"})}), "build"},
        {"typed at the prompt", ancestry({userShell, process("/usr/bin/script", {"script"})}), "bash"},
        {"through sh -c at the prompt: the user's shell", ancestry({hookShell, userShell}), "bash"},
        {"a wrapper names nothing", ancestry({process("/usr/bin/timeout", {"timeout", "9", "x"}), hookShell}), "sh"},
        {"nothing but wrappers", ancestry({process("/usr/bin/nohup", {"nohup", "x"})}), std::nullopt},
        {"the walk ends at the terminal", ancestry({hookShell, process("/usr/bin/xterm", {"xterm"})}), "sh"},
        {"the agent's chosen name wins", ancestry({hookShell, node, userShell}, {{std::string(agentNameVariable), "reviewer"}}), "reviewer"},
        {"a blank chosen name is none", ancestry({hookShell, node, userShell}, {{std::string(agentNameVariable), " \t"}}), "some-agent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback decides which entry is the terminal. Here it matches xterm by name, so the
        // walk stops there and the result falls back to "sh" instead of "xterm".
        EXPECT_EQ(agentName(c.agent, [](const ProcessEntry& p) { return p.name == "xterm"; }), c.shown);
    }
}

TEST(AgentName, AChosenNameIsShownAsDisplayableText)
{
    // The variable's value comes from the agent, so it may hold control characters. Here 0x1b and
    // 0x07 each become a space, which stops the rest from acting as a terminal sequence. The name
    // is then cut to 24 characters, the ellipsis included. No parents are needed, as the chosen
    // name doesn't depend on them.
    AgentProcess agent = ancestry({}, {{std::string(agentNameVariable), "evil\x1b]0;x\x07 name that goes on and on and on"}});
    agent.workingDirectory = "/home/ann/project";
    EXPECT_EQ(attribution(terminalContext(agent), runtime, "/home/ann"), "evil ]0;x  name that go\u2026 in ~/project");
}

} // namespace
} // namespace host
