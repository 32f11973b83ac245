/*
 * Builds the one-line text that says which agent raised a notification. attribution() hands a
 * remote context to remoteAttribution(); otherwise it joins program and directory, and uses the
 * runtime label when neither yields text. Strings from the agent's process pass through
 * shortened() before they enter the line, and a new part needs the same step.
 */
#include "Attribution.hpp"

#include "NotificationTexts.hpp"
#include "host/HostLimits.hpp"
#include "protocol/CorvalaneProtocol.hpp"
#include "protocol/DisplayText.hpp"
#include "protocol/Utf8.hpp"

namespace host {

namespace {

// Far below the broker's limit: one glance, one line.
constexpr std::size_t directoryCharacters = 40;
constexpr std::size_t programCharacters = 24;
constexpr std::size_t hostCharacters = 48;

// Names from the agent's process are bytes, not necessarily UTF-8.
std::string shortened(std::string_view bytes, std::size_t characters)
{
    return protocol::displayableText(protocol::unicode::repairedUtf8(bytes), characters, limits::maximumAttributionBytes,
                                     false, "");
}

} // namespace

std::string shortDirectory(std::string_view directory, std::string_view home)
{
    std::string result;
    while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
    // The prefix must end at a slash or at the end of the path: with home /home/u, /home/u/src
    // becomes ~/src, while /home/u2 stays as it is.
    if (home.size() > 1 && directory.starts_with(home) &&
        (directory.size() == home.size() || directory[home.size()] == '/'))
        result = "~" + std::string(directory.substr(home.size()));
    else
        result = std::string(directory);
    if (result.size() <= directoryCharacters) return result;
    // Keep whole trailing components that fit; the deepest one always stays.
    std::string_view rest(result);
    std::size_t cut = rest.rfind('/');
    if (cut == std::string_view::npos || cut == 0) return result;
    // With slashes at 0, 20 and 35 in 50 bytes, cut moves from 35 to 20 (30 bytes fit) and stops,
    // as 50 exceeds 40. A slash at 0 never fits, because the whole text is already too long.
    while (cut > 0) {
        const std::size_t earlier = rest.rfind('/', cut - 1);
        if (earlier == std::string_view::npos || rest.size() - earlier > directoryCharacters) break;
        cut = earlier;
    }
    return "\u2026" + std::string(rest.substr(cut));
}

std::string remoteAttribution(const TerminalContext::RemoteMachine& remote)
{
    if (!remote.host) return "Agent over SSH";
    return "Agent on " + shortened(*remote.host, hostCharacters);
}

std::string attribution(const TerminalContext& context, std::string_view runtimeID, std::string_view home)
{
    // The ssh client's own program and directory are not the agent's.
    if (context.remote) return remoteAttribution(*context.remote);
    const std::string program = context.program ? shortened(*context.program, programCharacters) : std::string();
    // The extra character is room for the ellipsis before up to 40 kept bytes; a deepest component
    // longer than that is cut here.
    const std::string directory =
        context.workingDirectory ? shortened(shortDirectory(*context.workingDirectory, home), directoryCharacters + 1)
                                 : std::string();
    std::string text;
    if (!program.empty() && !directory.empty()) text = program + " in " + directory;
    else if (!program.empty()) text = program;
    else if (!directory.empty()) text = "Agent in " + directory;
    else return notification_texts::attribution(runtimeID);
    return protocol::displayableText(text, static_cast<std::size_t>(CorvalaneProtocol::maximumAttributionCharacters),
                                     limits::maximumAttributionBytes, false, notification_texts::attribution(runtimeID));
}

} // namespace host
