/*
 * Checks how the home directory is chosen and how the socket path is built from it. Each table row
 * puts its own HOME in place through a scoped guard, calls the protocol function while that guard
 * lives, and compares the result. HOME belongs to the whole process, so the guard puts the old
 * value back before the next row starts.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "protocol/CorvalaneProtocol.hpp"

namespace {

// Sets HOME (or unsets it) for one test and puts it back afterwards.
class HomeVariable {
public:
    explicit HomeVariable(const std::optional<std::string>& value)
    {
        // Copied before HOME changes, because setenv and unsetenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (value)
            ::setenv("HOME", value->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    ~HomeVariable()
    {
        // An empty optional means HOME was unset, which is not the same as HOME set to "".
        if (saved_)
            ::setenv("HOME", saved_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

std::string userDatabaseHome()
{
    const passwd* entry = ::getpwuid(::getuid());
    // A missing entry gives "", which the caller's ASSERT turns into a failure.
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(SocketPath, HomeComesFromAnAbsoluteHomeVariableElseTheUserDatabase)
{
    const std::string database = userDatabaseHome();
    ASSERT_FALSE(database.empty());
    struct Case {
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/agent", "/home/agent"},
        {"/home/agent/", "/home/agent/"},
        {std::nullopt, database},
        {"", database},
        {"relative/home", database},
        {"~/home", database},
    };
    for (const Case& c : cases) {
        HomeVariable home(c.home);
        EXPECT_EQ(CorvalaneProtocol::homeDirectory(), c.expected) << c.home.value_or("(unset)");
    }
}

TEST(SocketPath, TheRelativePathIsJoinedAsOneComponent)
{
    struct Case {
        std::string home;
        std::string expected;
    };
    // Trailing slashes collapse into one separator, and "/" alone does not produce "//Library".
    const Case cases[] = {
        {"/home/agent", "/home/agent/Library/Caches/Corvalane/agent-notifications-v1.sock"},
        {"/home/agent/", "/home/agent/Library/Caches/Corvalane/agent-notifications-v1.sock"},
        {"/home/agent//", "/home/agent/Library/Caches/Corvalane/agent-notifications-v1.sock"},
        {"/", "/Library/Caches/Corvalane/agent-notifications-v1.sock"},
    };
    for (const Case& c : cases) {
        HomeVariable home(c.home);
        EXPECT_EQ(CorvalaneProtocol::socketPath(), c.expected) << c.home;
    }
}

} // namespace
