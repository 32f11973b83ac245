/*
 * Turns the command line into HostOptions in one pass from left to right, stopping at the first
 * argument it can't accept and returning the message for it instead. The options may come in any
 * order, and a repeated --broker replaces the earlier path.
 */
#include "HostOptions.hpp"

std::variant<HostOptions, std::string> parseHostOptions(std::span<const std::string_view> arguments)
{
    HostOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--help" || argument == "-h") {
            // Parsing goes on after this, so "--help --foo" still returns "unknown argument:
            // --foo".
            options.help = true;
        } else if (argument == "--broker") {
            if (i + 1 == arguments.size()) return std::string("--broker needs a path");
            // The next argument is taken whatever it looks like: "--broker --json" sets the path
            // to "--json" and leaves json false.
            options.brokerPath = std::string(arguments[++i]);
        } else if (argument.starts_with("--broker=")) {
            options.brokerPath = std::string(argument.substr(std::string_view("--broker=").size()));
        } else {
            return "unknown argument: " + std::string(argument);
        }
        // Catches both "--broker=" and "--broker" followed by an empty argument.
        if (options.brokerPath && options.brokerPath->empty()) return std::string("--broker needs a path");
    }
    return options;
}

std::string_view usageText()
{
    return "Usage: corvalane-host [--broker PATH] [--json] [--verbose]\n"
           "\n"
           "The reference host for Corvalane notifications: listens on\n"
           "$HOME/Library/Caches/Corvalane/agent-notifications-v1.sock, answers agents'\n"
           "requests and runs the notification broker for each notification.\n"
           "\n"
           "  --broker PATH  the broker executable (default: found beside this program,\n"
           "                 or in ../libexec/corvalane/ relative to it)\n"
           "  --json         print events as JSON lines\n"
           "  --verbose      include notification titles and summaries in events\n"
           "  --help         show this text\n";
}
