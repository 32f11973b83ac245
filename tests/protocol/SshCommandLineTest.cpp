/*
 * Checks how an ssh command line is split into options, destination and remote command, and which
 * host name is read from the destination. One table of cases drives two tests: the first holds the
 * parser to it, the second holds the table to the installed ssh. A new case therefore has to be
 * true of both. The remaining tests list command lines and destinations that must be refused.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/SshCommandLine.hpp"
#include "system/BoundedCommand.hpp"

namespace protocol {

namespace {

using Words = std::vector<std::string>;

struct Case {
    const char* name;
    Words arguments;
    // The destination as typed, user and scheme included; `host` is the name inside it, so
    // "ann@build-01" goes with "build-01".
    std::string destination;
    Words command;
    std::optional<std::string> host;
    std::optional<std::string> port; // the first -p, which is the one ssh uses
};

const std::vector<Case>& cases()
{
    // In "-vvCp" the letters v, v and C take no value and p takes the next word, 2200. Options are
    // still read after the destination, up to the first other word: in "build-01 -p 7 make -p 9"
    // the port is 7, and "-p 9" belongs to the command.
    static const std::vector<Case> table{
        {"alias alone", {"build-01"}, "build-01", {}, "build-01", std::nullopt},
        {"an alias keeps its case", {"Build-01"}, "Build-01", {}, "Build-01", std::nullopt},
        {"user at host", {"ann@build-01"}, "ann@build-01", {}, "build-01", std::nullopt},
        {"the last @ splits", {"ann@corp@build-01"}, "ann@corp@build-01", {}, "build-01", std::nullopt},
        {"values joined and apart", {"-p2222", "-l", "ann", "build-01"}, "build-01", {}, "build-01", "2222"},
        {"flags grouped with a value last", {"-vvCp", "2200", "-4", "build-01", "uptime"}, "build-01", {"uptime"},
         "build-01", "2200"},
        {"a value that looks like an option", {"-i", "-J", "build-01"}, "build-01", {}, "build-01", std::nullopt},
        {"a value that looks like a host", {"-l", "build-02", "-E", "/dev/null", "build-01"}, "build-01", {},
         "build-01", std::nullopt},
        {"forwards and a jump host", {"-R", "/a:/b", "-L", "8080:localhost:80", "-J", "jump", "build-01"},
         "build-01", {}, "build-01", std::nullopt},
        {"options after the destination", {"build-01", "-p", "7", "make", "-p", "9"}, "build-01", {"make", "-p", "9"},
         "build-01", "7"},
        {"-- before the destination ends the options", {"-p", "3", "--", "build-01", "-p", "5"}, "build-01",
         {"-p", "5"}, "build-01", "3"},
        {"-- after the destination", {"build-01", "--", "-p", "5"}, "build-01", {"-p", "5"}, "build-01",
         std::nullopt},
        {"a lone - is the command", {"build-01", "-"}, "build-01", {"-"}, "build-01", std::nullopt},
        {"URI", {"ssh://ann@build-01", "ls"}, "ssh://ann@build-01", {"ls"}, "build-01", std::nullopt},
        {"an IPv6 address", {"ann@fd00::7", "ls"}, "ann@fd00::7", {"ls"}, "fd00::7", std::nullopt},
        {"an address", {"-p", "2022", "127.0.0.1", "true"}, "127.0.0.1", {"true"}, "127.0.0.1", "2022"},
    };
    return table;
}

TEST(SshCommandLine, FindsTheDestinationTheOptionsAndTheCommand)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::optional<SshCommandLine> line = parseSshCommandLine(c.arguments);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->destination, c.destination);
        EXPECT_EQ(line->command, c.command);
        EXPECT_EQ(sshHostName(line->destination), c.host);
        // The shortcut from the raw arguments must agree with parsing first and then reading the
        // host from the destination.
        EXPECT_EQ(sshRemoteHost(c.arguments), c.host);
        std::optional<std::string> port;
        for (const SshOption& option : line->options)
            if (option.letter == 'p' && !port) port = option.value;
        EXPECT_EQ(port, c.port);

        // Written out again, one option per argument, the line reads the same.
        Words again = sshOptionArguments(line->options);
        // Without this "--", a command that starts with a dash would be read as options: "build-01
        // -p 5" sets a port, while "-- build-01 -p 5" runs "-p 5".
        again.push_back("--");
        again.push_back(line->destination);
        again.insert(again.end(), line->command.begin(), line->command.end());
        const std::optional<SshCommandLine> reread = parseSshCommandLine(again);
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->options, line->options);
        EXPECT_EQ(reread->destination, line->destination);
        EXPECT_EQ(reread->command, line->command);
    }
}

// ssh itself is the judge: `ssh -G` prints the host and port it would use.
TEST(SshCommandLine, ReadsTheLineAsTheInstalledSshDoes)
{
    if (!sys::runBounded({"ssh", "-V"}, sys::Deadline::after(std::chrono::seconds(10))).succeeded()) GTEST_SKIP() << "no ssh client here";
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The empty configuration file keeps the user's own settings from changing host or port,
        // and -G prints the result without connecting.
        Words arguments{"ssh", "-F", "/dev/null", "-G"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const sys::CommandResult resolved = sys::runBounded(arguments, sys::Deadline::after(std::chrono::seconds(10)), 64 * 1024);
        ASSERT_TRUE(resolved.succeeded()) << resolved.reason;
        std::optional<std::string> host;
        std::optional<std::string> port;
        std::string_view rest(resolved.output);
        while (!rest.empty()) {
            // For a last line without a newline, find gives npos and the minimum makes that the
            // length of the rest. The minimum two lines down then keeps remove_prefix within the
            // text.
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            // The space after the word keeps "hostname" lines from matching.
            if (line.starts_with("host ")) host = std::string(line.substr(5));
            if (line.starts_with("port ")) port = std::string(line.substr(5));
        }
        EXPECT_EQ(host, c.host);
        // ssh prints its default port, 22, where the command line names none.
        EXPECT_EQ(port, c.port.value_or("22"));
    }
}

TEST(SshCommandLine, RefusesWhatSshRefuses)
{
    // Lines without a destination, an option whose value is missing, before or after the
    // destination, and option letters that are not accepted.
    const std::vector<Words> refused{
        {},
        {"-p"},
        {"-v", "-p"},
        {"-j", "build-01"},
        {"-1", "build-01"},
        {"-v"},
        {"--"},
        {"-p", "22", "--"},
        {"build-01", "-p"},
        {"build-01", "-Z"},
    };
    for (const Words& arguments : refused) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_FALSE(parseSshCommandLine(arguments));
        EXPECT_FALSE(sshRemoteHost(arguments));
    }
}

TEST(SshCommandLine, NamesOnlyPlausibleHosts)
{
    // Among these are an empty name, a leading dash that ssh could take for an option, shell and
    // control characters, non-ASCII bytes, and URIs with a path, an unclosed bracket or text after
    // the bracket.
    const std::vector<std::string> refused{
        "",
        "ann@",
        "-oProxyCommand=x",
        "build-01;touch x",
        "$(reboot)",
        "build 01",
        "build-01\x1b[31m",
        "bu\nild",
        "h\xc3\xa9te",
        std::string(254, 'a'),
        "ssh://",
        "ssh://ann@[fd00::7",
        "ssh://host/path",
        "ssh://[fd00::7]x",
    };
    for (const std::string& destination : refused) {
        SCOPED_TRACE(destination);
        EXPECT_FALSE(sshHostName(destination));
    }
    // 253 characters is the longest name accepted; the list above has 254.
    EXPECT_EQ(sshHostName(std::string(253, 'a')), std::string(253, 'a'));
    // Brackets are dropped but the zone after "%" stays part of the host.
    EXPECT_EQ(sshHostName("[fe80::1%eth0]"), "fe80::1%eth0");
    // The scheme, user, brackets and port all go; the colons inside the brackets are not taken for
    // the one before the port.
    EXPECT_EQ(sshHostName("ssh://ann@[fd00::7]:22"), "fd00::7");
    EXPECT_EQ(sshHostName("ssh://ann@build-01:2222"), "build-01");
    EXPECT_EQ(sshHostName("ann@build_01.example.org"), "build_01.example.org");
}

} // namespace

} // namespace protocol
