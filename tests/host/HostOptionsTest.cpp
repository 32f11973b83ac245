/*
 * Checks that parseHostOptions returns either filled HostOptions or an error string, by asking the
 * variant for one alternative in each test.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "HostOptions.hpp"

namespace {

std::variant<HostOptions, std::string> parse(std::vector<std::string_view> arguments)
{
    return parseHostOptions(arguments);
}

TEST(HostOptions, DefaultsAndEachOption)
{
    // std::get throws when the variant holds the error string, so a refused command line fails the
    // test here.
    const auto none = std::get<HostOptions>(parse({}));
    EXPECT_FALSE(none.brokerPath);
    EXPECT_FALSE(none.json || none.verbose || none.help);

    const auto all = std::get<HostOptions>(parse({"--json", "--verbose", "--broker", "/opt/b"}));
    EXPECT_TRUE(all.json && all.verbose);
    EXPECT_EQ(all.brokerPath, "/opt/b");

    EXPECT_EQ(std::get<HostOptions>(parse({"--broker=/opt/c"})).brokerPath, "/opt/c");
    EXPECT_TRUE(std::get<HostOptions>(parse({"--help"})).help);
    EXPECT_TRUE(std::get<HostOptions>(parse({"-h"})).help);
}

TEST(HostOptions, RefusesWhatItDoesNotKnow)
{
    // Each list must fail on its own: a broker path that is absent or empty is an error, and
    // option names are case sensitive.
    for (const auto& arguments : std::vector<std::vector<std::string_view>>{
             {"--broker"}, {"--broker="}, {"--broker", ""}, {"--bogus"}, {"extra"}, {"--JSON"}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse(arguments))) << arguments.front();
    }
}

} // namespace
