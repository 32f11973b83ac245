#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A diagnostic look at the session bus and its notification server, for the
// host's reasons and its setup check. Blocks; call it off any event loop.
namespace bus {

struct ServerProbe {
    // Empty when the session bus was reached; else why not, in words.
    std::string busProblem;
    // Something took the connection and never answered as a bus: a stopped
    // bus daemon, or a socket that is no bus.
    bool busSilent = false;
    // The bus address tried, when one was known.
    std::string busAddress;
    // Someone owns org.freedesktop.Notifications now / the bus could start one.
    bool owned = false;
    bool activatable = false;
    // From GetServerInformation, when it answered.
    struct Identity {
        std::string name, vendor, version, specificationVersion;
    };
    std::optional<Identity> identity;
    // The D-Bus error of GetServerInformation when it failed.
    std::string informationError;
    std::optional<std::vector<std::string>> capabilities;
    // Whether the server holds notifications back (dunst's "paused"); nothing
    // when the server does not say.
    std::optional<bool> paused;

    bool busReached() const noexcept { return busProblem.empty(); }
    bool serverAnswers() const noexcept { return identity.has_value(); }
};

// `timeout` bounds each call, the bus's hello included; GetServerInformation
// gets `startTimeout`, as it may start an activatable server. The whole look
// ends within `startTimeout` and four times `timeout`, whatever the bus and
// the server do.
ServerProbe probeNotificationServer(std::chrono::milliseconds timeout, std::chrono::milliseconds startTimeout);

// One sentence on what stops notifications at the bus or the server, or
// nothing when the server answers. A paused server still takes them.
std::optional<std::string> serverProblem(const ServerProbe& probe);

} // namespace bus
