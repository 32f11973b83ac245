/*
 * Checks how an ssh command line typed by the user becomes the command lines that are actually
 * run. lineOf parses the words, and the parsed line feeds three builders: resolveArguments asks
 * ssh for its effective settings, preparationArguments runs the preparation script, and
 * sessionPlan combines the line, those settings and the remote report into the final session. The
 * tests compare whole argument vectors, so the order of words matters as much as their presence.
 * Nothing here starts ssh; its output and the remote report are supplied as values.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssh/SessionPlan.hpp"

namespace ssh {

namespace {

using Words = std::vector<std::string>;

// The path that follows from the home "/home/ann" in the report built below; the plan derives it
// from that home, so the two must change together.
const std::string remoteSocket = "/home/ann/Library/Caches/Corvalane/agent-notifications-v1.sock";
const std::string localSocket = "/home/me/Library/Caches/Corvalane/agent-notifications-v1.sock";
const std::string runtime = "cnVudGltZS1pZGVudGlmaWVyLTAx";
// The :- form keeps a value the remote environment already holds and falls back to the new one
// when it is unset or empty. Assignment and export are separate statements, and the trailing space
// lets the user's command follow directly.
const std::string posixAssignment = "CORVALANE_NOTIFICATION_RUNTIME=\"${CORVALANE_NOTIFICATION_RUNTIME:-" + runtime +
                                    "}\"; export CORVALANE_NOTIFICATION_RUNTIME; ";

// Takes the words after "ssh", not the program name itself. A line that fails to parse is recorded
// as a failure and replaced by an empty one, so the caller can carry on.
protocol::SshCommandLine lineOf(const Words& arguments)
{
    const std::optional<protocol::SshCommandLine> line = protocol::parseSshCommandLine(arguments);
    EXPECT_TRUE(line);
    return line.value_or(protocol::SshCommandLine{});
}

// One row of the table below. Rows are filled by position, so a field added or moved here shifts
// the values in all of them.
struct Case {
    const char* name;
    Words arguments;
    RemoteReport::Socket socket = RemoteReport::Socket::absent;
    std::string shell = "bash";
    // In order: a RemoteCommand is configured, forwardings are cleared, the session type, and the
    // terminal request.
    ResolvedSsh resolved = {};
    bool terminal = true;
    bool replaceLive = false;
    Words expected;
    std::string note = {}; // a word the one note holds; no note when empty
};

TEST(SessionPlan, ForwardsTheSocketAndSetsTheRuntime)
{
    // ssh splits the -R argument at the colon, remote side first.
    const Words forward{"ssh", "-R", remoteSocket + ":" + localSocket};
    const auto with = [](Words head, const Words& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The first row shows the usual path: with no command given, the plan has to send one of its
    // own to set the variable, so it ends in an exec of the login shell. ssh allocates no terminal
    // when it is given a command, hence the added -t; the rows with no local terminal or with -T
    // go without it. A live socket or a foreign file at the path drops the -R but still sets the
    // variable, and a replaced socket gets a different note depending on whether replacement was
    // asked for.
    const std::vector<Case> cases{
        {"a login shell, on a terminal", {"build-01"}, RemoteReport::Socket::absent, "bash", {}, true, false,
         with(forward, {"-t", "--", "build-01", posixAssignment + "exec \"$SHELL\" -l"})},
        {"a login shell without a terminal", {"build-01"}, RemoteReport::Socket::stale, "bash", {}, false, false,
         with(forward, {"--", "build-01", posixAssignment + "exec \"$SHELL\" -l"})},
        {"-T keeps the session without a terminal", {"-T", "build-01"}, RemoteReport::Socket::absent, "dash",
         {false, false, "default", "false"}, true, false,
         with(forward, {"-T", "--", "build-01", posixAssignment + "exec \"$SHELL\" -l"})},
        {"a command's words joined as ssh joins them", {"-p", "2222", "ann@build-01", "make", "-j4", "test"},
         RemoteReport::Socket::absent, "sh", {}, true, false,
         with(forward, {"-p", "2222", "--", "ann@build-01", posixAssignment + "make -j4 test"})},
        {"options after the destination move before it", {"build-01", "-v", "uptime"}, RemoteReport::Socket::absent,
         "zsh", {}, true, false, with(forward, {"-v", "--", "build-01", posixAssignment + "uptime"})},
        {"fish", {"build-01", "ls"}, RemoteReport::Socket::absent, "fish", {}, true, false,
         with(forward, {"--", "build-01", "set -q CORVALANE_NOTIFICATION_RUNTIME; or set -gx "
                                          "CORVALANE_NOTIFICATION_RUNTIME " + runtime + "; ls"})},
        {"tcsh", {"build-01", "ls"}, RemoteReport::Socket::absent, "tcsh", {}, true, false,
         with(forward, {"--", "build-01", "if (! $?CORVALANE_NOTIFICATION_RUNTIME) setenv "
                                          "CORVALANE_NOTIFICATION_RUNTIME " + runtime + "; ls"})},
        {"a shell of unknown syntax is left alone", {"build-01", "ls"}, RemoteReport::Socket::absent, "nu", {}, true,
         false, with(forward, {"--", "build-01", "ls"}), "nu"},
        {"-N forwards only", {"-fN", "build-01"}, RemoteReport::Socket::stale, "bash", {false, false, "none", "false"},
         true, false, with(forward, {"-f", "-N", "--", "build-01"})},
        {"a subsystem is left alone", {"-s", "build-01", "sftp"}, RemoteReport::Socket::absent, "bash",
         {false, false, "subsystem", "auto"}, true, false, with(forward, {"-s", "--", "build-01", "sftp"})},
        {"a configured RemoteCommand is left alone", {"build-01"}, RemoteReport::Socket::absent, "bash",
         {true, false, "default", "auto"}, true, false, with(forward, {"--", "build-01"}), "RemoteCommand"},
        {"another session's live forward is kept", {"build-01", "ls"}, RemoteReport::Socket::live, "bash", {}, true,
         false, {"ssh", "--", "build-01", posixAssignment + "ls"}, "--replace"},
        {"taken over on request", {"build-01", "ls"}, RemoteReport::Socket::replaced, "bash", {}, true, true,
         with(forward, {"--", "build-01", posixAssignment + "ls"}), "took over"},
        {"taken over when it could not be probed", {"build-01", "ls"}, RemoteReport::Socket::replaced, "bash", {},
         true, false, with(forward, {"--", "build-01", posixAssignment + "ls"}), "perl"},
        {"something else at the path", {"build-01", "ls"}, RemoteReport::Socket::other, "bash", {}, true, false,
         {"ssh", "--", "build-01", posixAssignment + "ls"}, "other than a socket"},
        // Never a shell here: a destination is one argument after "--", whatever it holds.
        {"a destination ssh reads after --", {"--", "-oProxyCommand=touch x", "ls"}, RemoteReport::Socket::absent,
         "bash", {}, true, false, with(forward, {"--", "-oProxyCommand=touch x", posixAssignment + "ls"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const protocol::SshCommandLine line = lineOf(c.arguments);
        const RemoteReport report{"/home/ann", c.shell, c.socket};
        const SessionPlan plan =
            sessionPlan({line, c.resolved, report, localSocket, runtime, c.replaceLive, c.terminal});
        EXPECT_EQ(plan.arguments, c.expected);
        if (c.note.empty()) {
            EXPECT_TRUE(plan.notes.empty()) << testing::PrintToString(plan.notes);
        } else {
            // ASSERT rather than EXPECT, because the next line indexes the first note.
            ASSERT_EQ(plan.notes.size(), 1u);
            EXPECT_NE(plan.notes[0].find(c.note), std::string::npos) << plan.notes[0];
        }
        // What was planned reads back as the same destination and options.
        const protocol::SshCommandLine planned = lineOf(Words(plan.arguments.begin() + 1, plan.arguments.end()));
        EXPECT_EQ(planned.destination, line.destination);
    }
}

TEST(SessionPlan, ThePreparationKeepsTheConnectionOptionsOnly)
{
    // Mixes options that concern the connection with ones that concern the session, some bundled
    // (-tt, -fN) and one placed after the destination, to show how each is sorted.
    const protocol::SshCommandLine line = lineOf({"-tt", "-A", "-X", "-M", "-fN", "-p", "2222", "-i", "/home/me/.ssh/id", "-J", "jump",
                                                  "-R", "/a:/b", "-o", "ControlPath=/tmp/cm", "-W", "x:1", "-n", "ann@build-01",
                                                  "-v", "make"});
    const Words arguments = preparationArguments(line);
    // The fixed -o settings stand before the user's options because ssh keeps the first value it
    // obtains for a setting. They hold off whatever would disturb a script fed through standard
    // input, such as StdinNull or going to the background. The user's -R stays in the list but
    // ClearAllForwardings cancels it, while -tt, -A, -X, -M, -fN, -W and -n are dropped.
    // ControlPath is kept, so a connection already shared there can be used, and "make" gives way
    // to "/bin/sh -s".
    const Words expected{"ssh", "-T", "-o", "RemoteCommand=none", "-o", "SessionType=default", "-o", "StdinNull=no",
                         "-o", "ForkAfterAuthentication=no", "-o", "ClearAllForwardings=yes", "-o",
                         "PermitLocalCommand=no", "-o", "ForwardX11=no", "-o", "ForwardAgent=no", "-o",
                         "ControlMaster=no", "-p", "2222", "-i",
                         "/home/me/.ssh/id", "-J", "jump", "-R", "/a:/b", "-o", "ControlPath=/tmp/cm", "-v", "--",
                         "ann@build-01", "/bin/sh -s"};
    EXPECT_EQ(arguments, expected);
    // -G makes ssh print its resolved configuration and exit without connecting. Here every option
    // is kept, since each may affect the result: -tt comes out as two -t, -fN as -f and -N, and -v
    // moves ahead of the destination. Only the command "make" is left out.
    EXPECT_EQ(resolveArguments(line),
              (Words{"ssh", "-G", "-t", "-t", "-A", "-X", "-M", "-f", "-N", "-p", "2222", "-i", "/home/me/.ssh/id", "-J",
                     "jump", "-R", "/a:/b", "-o", "ControlPath=/tmp/cm", "-W", "x:1", "-n", "-v", "--",
                     "ann@build-01"}));
}

TEST(SessionPlan, ReadsWhatSshResolved)
{
    // "remotecommand none" counts as no command, while any other value sets the first flag. The
    // second entry has no final newline, so its last line must be read all the same, and empty
    // output leaves the defaults.
    const std::vector<std::pair<std::string, ResolvedSsh>> cases{
        {"host build-01\nrequesttty auto\nsessiontype default\nclearallforwardings no\nremotecommand none\n",
         {false, false, "default", "auto"}},
        {"requesttty force\nsessiontype none\nclearallforwardings yes\nremotecommand tmux new -A -s main",
         {true, true, "none", "force"}},
        {"", {}},
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(readResolvedSsh(output), expected);
    }
}

} // namespace

} // namespace ssh
