/*
 * Checks how command-line arguments and settings text become the host's configuration. Parsing
 * arguments yields either the options or a message saying what is wrong, and presentation settings
 * given as options are collected as key and value pairs. Those pairs are then applied to a
 * HostSettings object through the same kind of keys that the settings file uses. The file tests
 * apply text line by line and check both the resulting values and the wording of problems.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/settings/HostOptions.hpp"
#include "host/settings/HostSettings.hpp"

namespace host {

namespace {

// Lets the tests write arguments as a braced list. The views point at string literals, so they
// outlive the vector passed by value.
std::variant<HostOptions, std::string> parse(std::vector<std::string_view> arguments)
{
    return parseHostOptions(arguments);
}

TEST(HostOptions, DefaultsAndEachOption)
{
    // std::get throws when the parser returned a message instead of options, so an unexpected
    // refusal fails the test at this point.
    const auto none = std::get<HostOptions>(parse({}));
    EXPECT_FALSE(none.brokerPath);
    EXPECT_FALSE(none.json || none.verbose || none.help);

    const auto all = std::get<HostOptions>(parse({"--json", "--verbose", "--broker", "/opt/b"}));
    EXPECT_TRUE(all.json && all.verbose);
    EXPECT_EQ(all.brokerPath, "/opt/b");

    // A value may follow as the next argument or after an equals sign; both forms lead to the same
    // field.
    EXPECT_EQ(std::get<HostOptions>(parse({"--broker=/opt/c"})).brokerPath, "/opt/c");
    EXPECT_TRUE(std::get<HostOptions>(parse({"--help"})).help);
    EXPECT_TRUE(std::get<HostOptions>(parse({"-h"})).help);
}

TEST(HostOptions, RefusesWhatItDoesNotKnow)
{
    // Covers a missing value, an empty one in both spellings, unknown and wrongly cased names, a
    // stray word, and values out of range. "--test" appears here alone and is refused, whereas the
    // next test accepts it together with "--check".
    for (const auto& arguments : std::vector<std::vector<std::string_view>>{
             {"--broker"}, {"--broker="}, {"--broker", ""}, {"--bogus"}, {"extra"}, {"--JSON"}, {"--test"},
             {"--urgency", "loud"}, {"--expiry", "0"}, {"--expiry=-5"}, {"--config"}, {"--shell-init"},
             {"--shell-init", "csh"}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse(arguments))) << arguments.front();
    }
}

TEST(HostOptions, CheckVersionAndSettings)
{
    const auto check = std::get<HostOptions>(parse({"--check", "--test"}));
    EXPECT_TRUE(check.check && check.test);
    EXPECT_TRUE(std::get<HostOptions>(parse({"--version"})).version);
    EXPECT_EQ(std::get<HostOptions>(parse({"--shell-init", "zsh"})).shellInit, "zsh");
    EXPECT_EQ(std::get<HostOptions>(parse({"--shell-init=fish"})).shellInit, "fish");
    const auto set = std::get<HostOptions>(
        parse({"--no-replace", "--urgency", "critical", "--no-sound", "--expiry=never", "--config", "/etc/h.conf"}));
    EXPECT_EQ(set.settingsPath, "/etc/h.conf");
    HostSettings settings;
    // set returns a problem or nothing, so false means the pair was accepted.
    for (const auto& [key, value] : set.settings) EXPECT_FALSE(settings.set(key, value));
    // "critical" became urgency 2 and "never" became a timeout of 0, although a literal "--expiry
    // 0" is refused above.
    EXPECT_EQ(settings.presentation, (protocol::Presentation{.replace = false, .urgency = 2, .sound = false,
                                                             .expireTimeout = 0}));
}

TEST(HostSettings, FileLinesAndWhatIsWrongWithThem)
{
    HostSettings settings;
    EXPECT_TRUE(settings.presentation.replace) << "replacement is on by default";
    // Blank lines, leading spaces and a comment after a value are tolerated, and spaces around the
    // equals sign are optional. The 30 seconds are stored as 30000 milliseconds.
    EXPECT_FALSE(applySettingsText(settings, "# comment\n\n  expiry = 30   # half a minute\nurgency=low\n"));
    EXPECT_EQ(settings.presentation.expireTimeout, 30000);
    EXPECT_EQ(settings.presentation.urgency, 0);
    EXPECT_EQ(describe(settings), "replace on, urgency low, sound on, expiry 30 s, when-seen suppress, withdraw-on-arrival on");

    const struct {
        const char* text;
        const char* problem;
    } wrong[] = {
        {"replace on", "line 1: not \"key = value\""},
        {"\nsound = maybe", "line 2: sound is on or off"},
        {"colour = red", "line 1: unknown setting \"colour\""},
        {"expiry = 99999999", "line 1: expiry is default, never or a number of seconds"},
    };
    for (const auto& c : wrong) {
        // A new object for each text keeps one case from affecting the next.
        HostSettings fresh;
        const auto problem = applySettingsText(fresh, c.text);
        ASSERT_TRUE(problem) << c.text;
        // Only the start of the message is compared, so further detail may follow it.
        EXPECT_TRUE(problem->starts_with(c.problem)) << *problem;
    }
}

} // namespace

} // namespace host
