#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct HostOptions {
    std::optional<std::string> brokerPath;
    bool json = false;
    bool verbose = false;
    bool help = false;
};

// The command line after the program name; a string tells what is wrong with it.
std::variant<HostOptions, std::string> parseHostOptions(std::span<const std::string_view> arguments);

std::string_view usageText();
