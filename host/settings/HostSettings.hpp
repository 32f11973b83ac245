#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Presentation.hpp"

namespace host {

// The host's settings: how notifications are shown. Read from
// $XDG_CONFIG_HOME/corvalane/host.conf (else ~/.config/corvalane/host.conf),
// lines of "key = value", "#" starting a comment; options override them.
//
//   replace = on | off                   a newer notification of an agent replaces its older one (on)
//   urgency = low | normal | critical    (normal)
//   sound   = on | off                   (on)
//   expiry  = default | never | SECONDS  how long a notification stays (the server's default)
//   when-seen = show | suppress          no banner while the user looks at the agent's pane (suppress)
//   withdraw-on-arrival = on | off       withdrawn once the user reaches the agent's pane (on)
struct HostSettings {
    protocol::Presentation presentation{.replace = true};
    // Where the user looks: a notification for the pane in sight is not
    // shown, and one is withdrawn once its pane comes into sight.
    bool suppressWhenSeen = true;
    bool withdrawOnArrival = true;

    // Sets `key` from `value`; a string tells what is wrong.
    std::optional<std::string> set(std::string_view key, std::string_view value);
};

// The settings file's path: nothing when neither XDG_CONFIG_HOME nor HOME is
// an absolute path.
std::optional<std::filesystem::path> hostSettingsPath();

// `settings` changed by the text of a settings file; a string names the line
// that is wrong and why.
std::optional<std::string> applySettingsText(HostSettings& settings, std::string_view text);

// The most a settings file may hold.
inline constexpr std::size_t maximumSettingsBytes = 64 * 1024;

// Reads the file at `path` into `settings` when it exists. A file that is
// not a regular file (a FIFO would hold the start, a device could be read for
// ever), is over maximumSettingsBytes, cannot be read or has a wrong line is
// refused whole: `settings` stays as it was, and the returned reason names
// the file, and the line that is wrong, its value made printable.
std::optional<std::string> applySettingsFile(HostSettings& settings, const std::filesystem::path& path);

// One line for the log: the settings in force.
std::string describe(const HostSettings& settings);

} // namespace host
