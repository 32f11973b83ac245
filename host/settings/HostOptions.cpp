/*
 * Turns the command line into a HostOptions value or a sentence saying what is wrong, and holds
 * the usage text. The parser walks the arguments once, trying the plain flags first and then the
 * options with values through valueOf, which moves the shared index past a value it takes from the
 * next argument. Options that mirror settings are queued as key and value pairs and tried on a
 * scratch HostSettings, so a bad value is refused at once in the words of HostSettings::set.
 * Parsing ends at the first error.
 */
#include "HostOptions.hpp"

#include "HostSettings.hpp"
#include "host/agent/ShellInit.hpp"

namespace host {

namespace {

// Options that take a value: "--name VALUE" or "--name=VALUE".
std::optional<std::string_view> valueOf(std::string_view name, std::span<const std::string_view> arguments,
                                        std::size_t& i, bool& missing)
{
    const std::string_view argument = arguments[i];
    if (argument == name) {
        // An empty next argument counts as none. A next argument that begins with a dash is still
        // taken as the value: `--broker --json` gives the path "--json".
        if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
            missing = true;
            return std::nullopt;
        }
        // Advancing the caller's index keeps its loop from reading the value as an argument of its
        // own.
        return arguments[++i];
    }
    // The size test comes first so that name.size() is a valid index. Asking for '=' exactly there
    // keeps a longer option from matching a shorter name; `--expiry=30` yields "30".
    if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
        const std::string_view value = argument.substr(name.size() + 1);
        if (value.empty()) missing = true;
        return value;
    }
    // Empty with `missing` untouched means "not this option", which lets the caller's chain try
    // the next name.
    return std::nullopt;
}

} // namespace

// Values are copied into strings, so the result does not depend on `arguments` staying alive.
// Repeats are allowed: a later --broker overwrites an earlier one, while `--sound --no-sound`
// queues "on" and then "off", and applying the pairs in order leaves the sound off. --help does
// not end the parsing, so a mistake after it is still reported.
std::variant<HostOptions, std::string> parseHostOptions(std::span<const std::string_view> arguments)
{
    HostOptions options;
    // Checked as the settings file's values are, so that both say the same.
    HostSettings probe;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Set afresh for each argument. It tells a known option without its value from an unknown
        // argument, as valueOf may return nothing for both.
        bool missing = false;
        if (argument == "--json") options.json = true;
        else if (argument == "--verbose") options.verbose = true;
        else if (argument == "--help" || argument == "-h") options.help = true;
        else if (argument == "--version") options.version = true;
        else if (argument == "--check") options.check = true;
        else if (argument == "--test") options.test = true;
        else if (argument == "--replace" || argument == "--no-replace")
            options.settings.emplace_back("replace", argument == "--replace" ? "on" : "off");
        else if (argument == "--sound" || argument == "--no-sound")
            options.settings.emplace_back("sound", argument == "--sound" ? "on" : "off");
        else if (argument == "--withdraw-on-arrival" || argument == "--no-withdraw-on-arrival")
            options.settings.emplace_back("withdraw-on-arrival", argument == "--withdraw-on-arrival" ? "on" : "off");
        else if (const auto broker = valueOf("--broker", arguments, i, missing)) options.brokerPath = std::string(*broker);
        else if (const auto config = valueOf("--config", arguments, i, missing)) options.settingsPath = std::string(*config);
        else if (const auto urgency = valueOf("--urgency", arguments, i, missing))
            options.settings.emplace_back("urgency", *urgency);
        else if (const auto expiry = valueOf("--expiry", arguments, i, missing))
            options.settings.emplace_back("expiry", *expiry);
        else if (const auto shell = valueOf("--shell-init", arguments, i, missing)) {
            // Only whether the shell is known matters here; the code itself is not kept.
            if (!shellInitCode(*shell, ""))
                return "--shell-init knows " + std::string(shellInitShells()) + ", not " + std::string(*shell);
            options.shellInit = std::string(*shell);
        }
        else if (const auto seen = valueOf("--when-seen", arguments, i, missing))
            options.settings.emplace_back("when-seen", *seen);
        else if (!missing) return "unknown argument: " + std::string(argument);
        // Stands before the probe, so `--urgency=` is reported as lacking a value and its queued
        // empty string is never tried. The cut at '=' names just `--urgency`; without a '=' find
        // gives npos and the whole argument stays.
        if (missing) return std::string(argument.substr(0, argument.find('='))) + " needs a value";
        // Only the newest pair needs trying, as the earlier ones passed in their own rounds. After
        // an argument that queued nothing, the last pair is set once more, which changes nothing.
        if (!options.settings.empty())
            if (auto problem = probe.set(options.settings.back().first, options.settings.back().second)) return *problem;
    }
    // Judged after the loop so that --test may come before --check.
    if (options.test && !options.check) return std::string("--test goes with --check");
    return options;
}

std::string_view usageText()
{
    // Value names and the expiry forms repeat what HostSettings::set accepts; change both
    // together.
    return "Usage: corvalane-host [--broker PATH] [--json] [--verbose] [--config FILE]\n"
           "                      [--replace | --no-replace] [--urgency low|normal|critical]\n"
           "                      [--sound | --no-sound] [--expiry default|never|SECONDS]\n"
           "                      [--when-seen show|suppress] [--withdraw-on-arrival | --no-withdraw-on-arrival]\n"
           "       corvalane-host --check [--test] [--json]\n"
           "       corvalane-host --shell-init bash|zsh|fish\n"
           "       corvalane-host --version | --help\n"
           "\n"
           "The reference host for Corvalane notifications: listens on\n"
           "$HOME/Library/Caches/Corvalane/agent-notifications-v1.sock, answers agents'\n"
           "requests and runs the notification broker for each notification.\n"
           "\n"
           "  --broker PATH  the broker executable (default: found beside this program,\n"
           "                 or in ../libexec/corvalane/ relative to it)\n"
           "  --json         print events as JSON lines\n"
           "  --verbose      include notification titles and summaries in events\n"
           "  --config FILE  settings file (default: $XDG_CONFIG_HOME/corvalane/host.conf)\n"
           "  --replace, --no-replace\n"
           "                 an agent's newer notification replaces its older one (default: on)\n"
           "  --urgency L    low, normal (default) or critical\n"
           "  --sound, --no-sound\n"
           "                 ask the desktop for its notification sound (default: on)\n"
           "  --expiry E     default (the server's), never, or seconds on screen\n"
           "  --when-seen W  suppress (default): no banner for the agent whose pane, tab and\n"
           "                 window the user is looking at; show: a banner all the same\n"
           "  --withdraw-on-arrival, --no-withdraw-on-arrival\n"
           "                 withdraw a notification once the user reaches its agent's pane\n"
           "                 (default: on)\n"
           "  --check        check this session's setup, say what is wrong and how to fix it;\n"
           "                 exit 1 when notifications cannot be shown\n"
           "  --test         with --check: also send one notification and wait for its click\n"
           "  --shell-init SHELL\n"
           "                 print the start-up code that gives each new shell its own\n"
           "                 CORVALANE_NOTIFICATION_RUNTIME, for ~/.bashrc or ~/.zshrc:\n"
           "                   eval \"$(corvalane-host --shell-init bash)\"\n"
           "                 and for fish: corvalane-host --shell-init fish | source\n"
           "  --version      show the version\n"
           "  --help         show this text\n";
}

} // namespace host
