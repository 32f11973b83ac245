#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace host {

struct HostOptions {
    std::optional<std::string> brokerPath;
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    // Check the setup instead of serving; `test` also sends a notification
    // and waits for its click.
    bool check = false;
    bool test = false;
    // Print the start-up code that gives each new shell of this kind its own
    // runtime identifier, instead of serving.
    std::optional<std::string> shellInit;
    // A settings file other than the usual one.
    std::optional<std::string> settingsPath;
    // Settings given as options, as (key, value), applied after the file's.
    std::vector<std::pair<std::string, std::string>> settings;
};

// The command line after the program name; a string tells what is wrong with it.
std::variant<HostOptions, std::string> parseHostOptions(std::span<const std::string_view> arguments);

std::string_view usageText();

} // namespace host
