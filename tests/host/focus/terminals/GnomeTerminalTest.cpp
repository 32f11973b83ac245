/*
 * Checks the conversion of a terminal screen's object path into its UUID, with a table of paths
 * that pairs two accepted spellings with near misses that have to yield nothing.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/focus/terminals/GnomeTerminal.hpp"

namespace host {

TEST(GnomeTerminal, NamesAScreenByTheUuidInItsObjectPathOnly)
{
    struct Case {
        const char* path;
        std::optional<std::string> uuid;
    };
    // Underscores turn into hyphens and letter case is kept. The refused paths each break one
    // thing: too few groups, a trailing character, hyphens already in place, a digit outside
    // hexadecimal, a wrong parent in the path, or no text.
    const Case cases[] = {
        {"/org/gnome/Terminal/screen/a22ac6c6_4514_4d3b_928a_b4e8803d72c5", "a22ac6c6-4514-4d3b-928a-b4e8803d72c5"},
        {"/org/gnome/Terminal/screen/A22AC6C6_4514_4D3B_928A_B4E8803D72C5", "A22AC6C6-4514-4D3B-928A-B4E8803D72C5"},
        {"/org/gnome/Terminal/screen/0a1b2c3d_4e5f", std::nullopt},
        {"/org/gnome/Terminal/screen/a22ac6c6_4514_4d3b_928a_b4e8803d72c5_", std::nullopt},
        {"/org/gnome/Terminal/screen/a22ac6c6-4514-4d3b-928a-b4e8803d72c5", std::nullopt},
        {"/org/gnome/Terminal/screen/g22ac6c6_4514_4d3b_928a_b4e8803d72c5", std::nullopt},
        {"/org/gnome/Terminal/screen/a22ac6c6_4514_4d3b_928a_b4e8803d72c/", std::nullopt},
        {"/org/gnome/Terminal/window/a22ac6c6_4514_4d3b_928a_b4e8803d72c5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(gnomeTerminalScreenUuid(c.path), c.uuid) << c.path;
}

} // namespace host
