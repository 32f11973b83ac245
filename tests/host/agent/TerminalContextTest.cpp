/*
 * Checks how what is known of an agent's process, its environment and its ancestors, becomes a
 * terminal context, and how that becomes the short text saying who sent a notification and from
 * where. Most tests walk a table: agentWith builds a made-up process, terminalContext reads it,
 * and tabOf picks one terminal's tab out of the result. The attribution table fills a context by
 * hand instead, while the ssh table goes the whole way from process to text. Both put the text
 * through the protocol's display check as well. Each test makes its own input, so none depends on
 * another having run.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/HostLimits.hpp"
#include "host/agent/Attribution.hpp"
#include "host/agent/NotificationTexts.hpp"
#include "host/agent/TerminalContext.hpp"
#include "host/focus/terminals/GnomeTerminal.hpp"
#include "host/focus/terminals/Kitty.hpp"
#include "host/focus/terminals/Konsole.hpp"
#include "host/focus/terminals/Terminals.hpp"
#include "host/focus/terminals/WezTerm.hpp"
#include "protocol/CorvalaneProtocol.hpp"

namespace host {

namespace {

// The context's tab of one terminal's kind, if it has one.
template <class Tab>
const Tab* tabOf(const TerminalContext& context)
{
    // The tabs are held by pointers to a shared base, and the cast gives null for another
    // terminal's tab, so the loop moves on. The pointer returned still belongs to the context and
    // is good only as long as the context lives.
    for (const auto& tab : context.tabs)
        if (const auto* found = dynamic_cast<const Tab*>(tab.get())) return found;
    return nullptr;
}

// Builds a process whose ancestry starts with the notifier itself, followed by the given parents
// from the nearest to the farthest. The order is what the walk for program and emulator goes by.
AgentProcess agentWith(std::vector<std::pair<std::string, std::string>> environment,
                       std::vector<ProcessEntry> parents = {})
{
    AgentProcess agent;
    agent.environment = std::move(environment);
    // The kernel keeps 15 bytes of a process name, so corvalane-notify shows up as corvalane-notif
    // while its path stays whole.
    agent.ancestry.push_back({300, "corvalane-notif", "/usr/bin/corvalane-notify"});
    for (ProcessEntry& parent : parents) agent.ancestry.push_back(std::move(parent));
    return agent;
}

// The program expected is the nearest ancestor that is not a shell: bash, node, gnome-terminal-
// gives node. When the walk meets the emulator or a tmux server first, the shell itself is the
// answer, without its login dash: -bash under konsole gives bash.
TEST(TerminalContext, FindsTheEmulatorAndTheProgramBehindShells)
{
    struct Case {
        const char* name;
        std::vector<ProcessEntry> parents;
        std::optional<std::string> program;
        // The name the emulator is known by, which need not be the process's own: kitty-renamed
        // run from /usr/bin/kitty comes out as kitty.
        std::optional<std::string> emulator;
        // Compared only where an emulator is expected.
        std::optional<std::string> applicationID;
    };
    // In the tmux case the xterm above the server must not be reported: the server outlives the
    // terminal it was started from, and its panes may be shown in another one.
    const std::vector<Case> cases{
        {"agent under a shell", {{250, "bash", "/usr/bin/bash"}, {200, "node", "/usr/bin/node"}, {100, "gnome-terminal-", "/usr/libexec/gnome-terminal-server"}},
         "node", "gnome-terminal-", "org.gnome.Terminal"},
        {"typed at a login shell", {{250, "-bash", "/usr/bin/bash"}, {100, "konsole", "/usr/bin/konsole"}},
         "bash", "konsole", std::nullopt},
        {"emulator known by its executable", {{250, "python3", "/usr/bin/python3.11"}, {100, "kitty-renamed", "/usr/bin/kitty"}},
         "python3", "kitty", std::nullopt},
        {"inside tmux: the server ends the walk", {{250, "zsh", "/usr/bin/zsh"}, {90, "tmux: server", "/usr/bin/tmux"}, {10, "xterm", "/usr/bin/xterm"}},
         "zsh", std::nullopt, std::nullopt},
        {"named by its command line, not its 15-byte comm",
         {{250, "dbus-run-sessio", "/usr/bin/dbus-run-session", "dbus-run-session"}, {10, "xterm", "/usr/bin/xterm"}},
         "dbus-run-session", "xterm", std::nullopt},
        {"a shell by its command line is still passed through",
         {{250, "sh", "/usr/bin/dash", "-sh"}, {200, "node", "/usr/bin/node", "node"}}, "node", std::nullopt, std::nullopt},
        {"no parents", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty environment, the ancestry alone decides the result.
        const TerminalContext context = terminalContext(agentWith({}, c.parents));
        EXPECT_EQ(context.program, c.program);
        // An ASSERT because the emulator is dereferenced below; when it fails it leaves the whole
        // test, the remaining cases too.
        ASSERT_EQ(context.emulator.has_value(), c.emulator.has_value());
        if (c.emulator) {
            EXPECT_EQ(context.emulator->name, *c.emulator);
            EXPECT_EQ(context.emulator->applicationID, c.applicationID);
        }
    }
}

// The variables of several terminals are set at once, as when one terminal is started from
// another. Each tab has to be read without hiding the rest.
TEST(TerminalContext, KeepsWellFormedTabAndWindowValues)
{
    const TerminalContext context = terminalContext(agentWith({
        {"TMUX", "/tmp/tmux-1000/default,4242,0"},
        {"TMUX_PANE", "%12"},
        {"KITTY_WINDOW_ID", "7"},
        {"KITTY_LISTEN_ON", "unix:/tmp/kitty-1000"},
        {"KONSOLE_DBUS_SERVICE", ":1.42"},
        {"KONSOLE_DBUS_WINDOW", "/Windows/1"},
        {"KONSOLE_DBUS_SESSION", "/Sessions/3"},
        {"GNOME_TERMINAL_SERVICE", ":1.9"},
        {"GNOME_TERMINAL_SCREEN", "/org/gnome/Terminal/screen/0a1b2c3d_4e5f"},
        {"WINDOWID", "4194317"},
        {"DISPLAY", ":1.0"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"WEZTERM_PANE", "4"},
    }));
    ASSERT_TRUE(context.tmux);
    // TMUX holds three fields with commas between them; only the path in front of ",4242,0" is the
    // socket.
    EXPECT_EQ(context.tmux->socket, "/tmp/tmux-1000/default");
    EXPECT_EQ(context.tmux->pane, "%12");
    const KittyWindow* kitty = tabOf<KittyWindow>(context);
    ASSERT_TRUE(kitty);
    EXPECT_EQ(kitty->id, "7");
    EXPECT_EQ(kitty->listenOn, "unix:/tmp/kitty-1000");
    const KonsoleSession* konsole = tabOf<KonsoleSession>(context);
    ASSERT_TRUE(konsole);
    EXPECT_EQ(konsole->service, ":1.42");
    EXPECT_EQ(konsole->window, "/Windows/1");
    // The window stays an object path, but of /Sessions/3 only the number is kept.
    EXPECT_EQ(konsole->session, 3u);
    const GnomeTerminalScreen* gnomeTerminal = tabOf<GnomeTerminalScreen>(context);
    ASSERT_TRUE(gnomeTerminal);
    EXPECT_EQ(gnomeTerminal->screen, "/org/gnome/Terminal/screen/0a1b2c3d_4e5f");
    // The id is written in decimal: 4194317 is 0x40000d.
    EXPECT_EQ(context.x11Window, 4194317u);
    const WezTermPane* wezterm = tabOf<WezTermPane>(context);
    ASSERT_TRUE(wezterm);
    EXPECT_EQ(wezterm->pane, "4");
}

// One bad value drops all that depends on it: a Konsole session with a good service and session
// but the window path "Windows/1", without its leading slash, gives no Konsole tab at all.
TEST(TerminalContext, DropsValuesOfTheWrongShape)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
    };
    // Some numbers behind the cases: the long tmux socket has 121 characters, while a Linux socket
    // address has room for 108 bytes; 99999999999 is above 4294967295, the largest 32-bit window
    // id; and 0 is X11's value for no window.
    const std::vector<Case> cases{
        {"tmux pane without %", {{"TMUX", "/tmp/t,1,0"}, {"TMUX_PANE", "3"}}},
        {"tmux pane with an option", {{"TMUX", "/tmp/t,1,0"}, {"TMUX_PANE", "%3 -x"}}},
        {"tmux relative socket", {{"TMUX", "tmux/default,1,0"}, {"TMUX_PANE", "%3"}}},
        {"tmux socket climbing up", {{"TMUX", "/tmp/../etc/x,1,0"}, {"TMUX_PANE", "%3"}}},
        {"tmux socket with a space", {{"TMUX", "/tmp/a b,1,0"}, {"TMUX_PANE", "%3"}}},
        {"tmux socket too long", {{"TMUX", "/" + std::string(120, 'a') + ",1,0"}, {"TMUX_PANE", "%3"}}},
        {"kitty id not a number", {{"KITTY_WINDOW_ID", "1;rm"}}},
        {"konsole bad object path", {{"KONSOLE_DBUS_SERVICE", ":1.2"}, {"KONSOLE_DBUS_WINDOW", "Windows/1"}, {"KONSOLE_DBUS_SESSION", "/Sessions/1"}}},
        {"konsole bad bus name", {{"KONSOLE_DBUS_SERVICE", "org..kde"}, {"KONSOLE_DBUS_WINDOW", "/Windows/1"}, {"KONSOLE_DBUS_SESSION", "/Sessions/1"}}},
        {"konsole session not a number", {{"KONSOLE_DBUS_SERVICE", ":1.2"}, {"KONSOLE_DBUS_WINDOW", "/Windows/1"}, {"KONSOLE_DBUS_SESSION", "/Sessions/x"}}},
        {"gnome-terminal screen elsewhere", {{"GNOME_TERMINAL_SERVICE", ":1.2"}, {"GNOME_TERMINAL_SCREEN", "/org/evil/screen/1"}}},
        {"window id not a number", {{"WINDOWID", "0x400000"}}},
        {"window id zero", {{"WINDOWID", "0"}}},
        {"window id too big", {{"WINDOWID", "99999999999"}}},
        {"remote display", {{"DISPLAY", "example.org:0"}}},
        {"display with junk", {{"DISPLAY", ":0 -x"}}},
        {"wayland display climbing up", {{"WAYLAND_DISPLAY", ".."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalContext context = terminalContext(agentWith(c.environment));
        // A case sets only its own variables, so all of these must be empty, not just the one the
        // case aims at.
        EXPECT_FALSE(context.tmux);
        EXPECT_FALSE(tabOf<KittyWindow>(context));
        EXPECT_FALSE(tabOf<KonsoleSession>(context));
        EXPECT_FALSE(tabOf<GnomeTerminalScreen>(context));
        EXPECT_FALSE(context.x11Window);
        // A display of the wrong shape names no session.
        EXPECT_FALSE(context.desktop);
    }
}

// A terminal's tab reader sees only what the agent's process look copied:
// a variable it reads but does not declare would never reach it.
TEST(TerminalContext, EveryTabReaderAsksOnlyForTheVariablesItsTerminalDeclares)
{
    const std::vector<std::string_view>& copied = agentProcessVariables();
    for (const KnownTerminal& terminal : knownTerminals()) {
        SCOPED_TRACE(std::string(terminal.name));
        // A terminal without a tab reader has no use for variables, so it must not declare any.
        if (!terminal.readTab) {
            EXPECT_TRUE(terminal.variables.empty());
            continue;
        }
        std::vector<std::string> asked;
        // Answering "1" instead of nothing keeps a reader that stops at the first unset variable
        // going, so more of the names it uses are recorded.
        terminal.readTab([&asked](std::string_view name) -> std::optional<std::string> {
            asked.emplace_back(name);
            return "1";
        });
        // A reader that asked for nothing would pass the loop below without one check.
        EXPECT_FALSE(asked.empty());
        for (const std::string& name : asked) {
            SCOPED_TRACE(name);
            // Both lists must hold the name: the terminal's own declaration and the list of what
            // is copied from the agent's process.
            EXPECT_NE(std::find(terminal.variables.begin(), terminal.variables.end(), name), terminal.variables.end());
            EXPECT_NE(std::find(copied.begin(), copied.end(), name), copied.end());
        }
    }
}

// Kitty's two values are judged apart, unlike Konsole's three: an address that is not a local
// socket, here tcp:example.org:1, is dropped and the window id stays.
TEST(TerminalContext, KittyWithoutRemoteControlKeepsItsWindow)
{
    const TerminalContext context =
        terminalContext(agentWith({{"KITTY_WINDOW_ID", "2"}, {"KITTY_LISTEN_ON", "tcp:example.org:1"}}));
    const KittyWindow* kitty = tabOf<KittyWindow>(context);
    ASSERT_TRUE(kitty);
    EXPECT_FALSE(kitty->listenOn);
}

TEST(Attribution, SaysWhoAndWhere)
{
    struct Case {
        const char* name;
        std::optional<std::string> program;
        std::optional<std::string> directory;
        std::string expected;
    };
    // Comes from the function that makes the real fallback, so a change of its wording does not
    // break this table.
    const std::string fallback = notification_texts::attribution("AbCdEfGhIjKl");
    // Worked cases: the deep path keeps whole components, 40 characters with the ellipsis, where
    // one more, /clients, would make 48. A name of 60 letters becomes 23 and an ellipsis, 24 in
    // all. An escape character turns into a space and the "[31m" after it stays as plain text. The
    // literal "a\xff" "b" is in two pieces because b is a hex digit and would be read as part of
    // the escape.
    const std::vector<Case> cases{
        {"program and project", "node", "/home/ann/src/api", "node in ~/src/api"},
        {"home itself", "bash", "/home/ann", "bash in ~"},
        {"a sibling of home is not home", "bash", "/home/annex/x", "bash in /home/annex/x"},
        {"outside home", "python3", "/srv/build", "python3 in /srv/build"},
        {"deep path keeps its last components",
         "node", "/home/ann/work/clients/acme/monorepo/packages/service-api/src",
         "node in \u2026/acme/monorepo/packages/service-api/src"},
        {"no program", std::nullopt, "/home/ann/src", "Agent in ~/src"},
        {"no directory", "node", std::nullopt, "node"},
        {"nothing known", std::nullopt, std::nullopt, fallback},
        {"control characters in a name", std::string("no\x1b[31mde"), "/home/ann", "no [31mde in ~"},
        {"a long name is cut", std::string(60, 'n'), "/home/ann", std::string(23, 'n') + "\u2026 in ~"},
        {"names are bytes, not always UTF-8", std::string("a\xff" "b"), std::string("/home/ann/d\xe9j\xe0"),
         "a\ufffdb in ~/d\ufffdj\ufffd"},
        {"noncharacters in a directory", "node", "/home/ann/x\ufffe", "node in ~/x\ufffd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalContext context;
        context.program = c.program;
        context.workingDirectory = c.directory;
        // Home is given with a trailing slash here: /home/ann must still become ~, and /home/annex
        // must not be taken for something below it.
        const std::string text = attribution(context, "AbCdEfGhIjKl", "/home/ann/");
        EXPECT_EQ(text, c.expected);
        const nlohmann::json value = text;
        EXPECT_TRUE(CorvalaneProtocol::validDisplayText(&value, CorvalaneProtocol::maximumAttributionCharacters, false));
    }
}

// The first ancestor is the ssh client here, so the agent sits at the far end of the connection
// and the text names that host, not the local bash.
TEST(TerminalContext, AConnectionThroughAnSshForwardNamesTheRemoteHost)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> host;
        std::string attribution;
    };
    // In the first case -p takes 2222 as its value, so ann@build-01 is the destination; the user
    // is dropped and make is the remote command. The long name is cut in the text only, to 47
    // letters and an ellipsis; the context keeps all 80.
    const std::vector<Case> cases{
        {"user and port", {"-p", "2222", "ann@build-01", "make"}, "build-01", "Agent on build-01"},
        {"an ssh_config alias as typed", {"-F", "/home/ann/.ssh/other", "Build-01"}, "Build-01", "Agent on Build-01"},
        {"arguments ssh would refuse", {"-p"}, std::nullopt, "Agent over SSH"},
        {"a host name no resolver takes", {"build-01\x1b]0;x\x07"}, std::nullopt, "Agent over SSH"},
        // A ControlPersist master renames itself: its arguments are gone.
        {"renamed", {"", ""}, std::nullopt, "Agent over SSH"},
        {"a long name is cut", {std::string(80, 'h')}, std::string(80, 'h'), "Agent on " + std::string(47, 'h') + "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentProcess agent = agentWith({{"TMUX", "/tmp/tmux-1000/default,4242,0"}, {"TMUX_PANE", "%3"}},
                                       {{250, "bash", "/usr/bin/bash"}, {100, "xterm", "/usr/bin/xterm"}});
        // Takes the place of the notifier that agentWith puts first.
        agent.ancestry.front() = {300, "ssh", "/usr/bin/ssh"};
        agent.sshArguments = c.arguments;
        const TerminalContext context = terminalContext(agent);
        ASSERT_TRUE(context.remote);
        EXPECT_EQ(context.remote->host, c.host);
        // The rest is the local terminal that runs ssh: a click brings it forward.
        ASSERT_TRUE(context.tmux);
        EXPECT_EQ(context.tmux->pane, "%3");
        ASSERT_TRUE(context.emulator);
        EXPECT_EQ(context.emulator->name, "xterm");
        const std::string text = attribution(context, "AbCdEfGhIjKl", "/home/ann");
        EXPECT_EQ(text, c.attribution);
        const nlohmann::json value = text;
        EXPECT_TRUE(CorvalaneProtocol::validDisplayText(&value, CorvalaneProtocol::maximumAttributionCharacters, false));
    }

    // Only the ssh client itself: an agent whose parent is ssh runs here.
    AgentProcess local = agentWith({}, {{250, "ssh", "/usr/bin/ssh"}});
    // These would name a host if they were read without looking at the first ancestor, which is
    // the notifier here.
    local.sshArguments = {"build-01"};
    EXPECT_FALSE(terminalContext(local).remote);
}

} // namespace

} // namespace host
