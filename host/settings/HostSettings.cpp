/*
 * Fills HostSettings from lines of the form key = value. HostSettings::set is the one place where
 * a value is checked and stored; the text reader splits its input into lines and calls it for
 * each, and the file reader adds the opening, a size cap and all-or-nothing behaviour on top.
 * These return nothing on success and the complaint otherwise, each layer putting its line number
 * or file name in front. The settings can also be put back into words.
 */
#include "HostSettings.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "protocol/DisplayText.hpp"
#include "system/UniqueFd.hpp"

namespace host {

namespace {

std::string_view trimmed(std::string_view text)
{
    // With the carriage return in the set, files with CRLF line ends read the same.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A value as a message quotes it.
std::string quotedValue(std::string_view value)
{
    return "\"" + protocol::printableText(value, 40) + "\"";
}

std::optional<bool> onOff(std::string_view value)
{
    // Case matters: "On" is refused.
    if (value == "on" || value == "yes" || value == "true") return true;
    if (value == "off" || value == "no" || value == "false") return false;
    return std::nullopt;
}

// The longest expiry a server's 32-bit millisecond field holds.
constexpr long maximumExpirySeconds = 2147483;

} // namespace

// Each branch stores only after its value has passed, so a refused value leaves the settings as
// they were. Key and value are compared as given; trimming is up to the caller.
std::optional<std::string> HostSettings::set(std::string_view key, std::string_view value)
{
    protocol::Presentation& p = presentation;
    if (key == "replace" || key == "sound") {
        const std::optional<bool> flag = onOff(value);
        if (!flag) return std::string(key) + " is on or off, not " + quotedValue(value);
        (key == "replace" ? p.replace : p.sound) = *flag;
        return std::nullopt;
    }
    if (key == "urgency") {
        if (value == "low") p.urgency = 0;
        else if (value == "normal") p.urgency = 1;
        else if (value == "critical") p.urgency = 2;
        else return "urgency is low, normal or critical, not " + quotedValue(value);
        return std::nullopt;
    }
    if (key == "expiry") {
        if (value == "default") p.expireTimeout = -1;
        else if (value == "never") p.expireTimeout = 0;
        else {
            // The bounds keep numbers apart from the special values: 0 already stands for never
            // and -1 for default, so seconds start at 1.
            long seconds = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The end is compared because from_chars stops quietly at the first character that
            // does not fit: "30s" would pass as 30. An empty value or a number too large for long
            // comes back as an error.
            if (error != std::errc() || end != value.data() + value.size() || seconds < 1 ||
                seconds > maximumExpirySeconds)
                return "expiry is default, never or a number of seconds (1 to " +
                       std::to_string(maximumExpirySeconds) + "), not " + quotedValue(value);
            // Fits at the upper bound too: 2147483 * 1000 is 2147483000, below the 32-bit maximum
            // of 2147483647.
            p.expireTimeout = static_cast<std::int32_t>(seconds * 1000);
        }
        return std::nullopt;
    }
    if (key == "when-seen") {
        if (value == "show" || value == "suppress") suppressWhenSeen = value == "suppress";
        else return "when-seen is show or suppress, not " + quotedValue(value);
        return std::nullopt;
    }
    if (key == "withdraw-on-arrival") {
        const std::optional<bool> flag = onOff(value);
        if (!flag) return "withdraw-on-arrival is on or off, not " + quotedValue(value);
        withdrawOnArrival = *flag;
        return std::nullopt;
    }
    return "unknown setting " + quotedValue(key) + " (replace, urgency, sound, expiry, when-seen, withdraw-on-arrival)";
}

std::optional<std::filesystem::path> hostSettingsPath()
{
    // A relative or empty value is passed over as if unset, here and for HOME, so the result never
    // depends on the working directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::filesystem::path(config) / "corvalane/host.conf";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".config/corvalane/host.conf";
    return std::nullopt;
}

// Stops at the first bad line, with the lines before it already applied to `settings`;
// applySettingsFile passes a copy for that reason.
std::optional<std::string> applySettingsText(HostSettings& settings, std::string_view text)
{
    std::size_t number = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline. For "sound=off" `end` is 9, the whole size, and the
        // minimum keeps remove_prefix from stepping past it.
        text.remove_prefix(std::min(end + 1, text.size()));
        // A '#' starts a comment anywhere in the line, so no value can contain one.
        line = trimmed(line.substr(0, std::min(line.find('#'), line.size())));
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return "line " + std::to_string(number) + ": not \"key = value\"";
        // Split at the first '='; further ones belong to the value.
        if (auto problem = settings.set(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1))))
            return "line " + std::to_string(number) + ": " + *problem;
    }
    return std::nullopt;
}

std::optional<std::string> applySettingsFile(HostSettings& settings, const std::filesystem::path& path)
{
    const std::string named = protocol::printableText(path.string(), 1024);
    // Opened without waiting (a FIFO would), then taken only as a regular file.
    const sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        // Having no settings file is no error: the settings stay as they are.
        if (errno == ENOENT) return std::nullopt;
        return named + ": cannot be read: " + std::strerror(errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return named + ": cannot be read: " + std::strerror(errno);
    if (!S_ISREG(status.st_mode)) {
        const char* kind = S_ISDIR(status.st_mode)    ? "a directory"
                           : S_ISFIFO(status.st_mode) ? "a FIFO"
                           : S_ISCHR(status.st_mode)  ? "a character device"
                           : S_ISBLK(status.st_mode)  ? "a block device"
                           : S_ISSOCK(status.st_mode) ? "a socket"
                                                      : "not a file";
        return named + ": " + kind + ", not a regular file";
    }
    const std::string tooBig = named + ": more than " + std::to_string(maximumSettingsBytes / 1024) + " KiB";
    // Refuses a large file before reading it; the loop below checks again on what really arrives.
    if (static_cast<std::uint64_t>(status.st_size) > maximumSettingsBytes) return tooBig;
    // A file that says less than it holds (some under /proc) is read no further either.
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return named + ": cannot be read: " + std::strerror(errno);
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        // Checked after each chunk, so the text outgrows the limit by one chunk at most.
        if (text.size() > maximumSettingsBytes) return tooBig;
    }
    // Read into a copy, so a mistake on a late line does not leave the first half of the file in
    // force.
    HostSettings read = settings;
    if (const auto problem = applySettingsText(read, text)) return named + ": " + *problem;
    settings = read;
    return std::nullopt;
}

std::string describe(const HostSettings& settings)
{
    const protocol::Presentation& p = settings.presentation;
    static constexpr const char* urgencies[] = {"low", "normal", "critical"};
    // Undoes the conversion in set: -1 gives "default", 0 "never" and 30000 "30 s".
    std::string expiry = p.expireTimeout < 0    ? "default"
                         : p.expireTimeout == 0 ? "never"
                                                : std::to_string(p.expireTimeout / 1000) + " s";
    // The names stand in the order of the numbers that set stores, 0 to 2.
    return std::string("replace ") + (p.replace ? "on" : "off") + ", urgency " + urgencies[p.urgency % 3] + ", sound " +
           (p.sound ? "on" : "off") + ", expiry " + expiry + ", when-seen " +
           (settings.suppressWhenSeen ? "suppress" : "show") + ", withdraw-on-arrival " +
           (settings.withdrawOnArrival ? "on" : "off");
}

} // namespace host
