/*
 * Turns a screen's object path into the dashed uuid that the terminal's search provider knows,
 * then asks that provider over the session bus, through busctl, to activate it. A path that fails
 * the check ends the step before a command is run, so the name passed on holds nothing but hex
 * digits and dashes.
 */
#include "GnomeTerminal.hpp"

#include <cctype>

#include "BoundedCommand.hpp"

std::optional<std::string> gnomeTerminalScreenUuid(std::string_view screenPath)
{
    constexpr std::string_view prefix = "/org/gnome/Terminal/screen/";
    if (!screenPath.starts_with(prefix)) return std::nullopt;
    std::string uuid(screenPath.substr(prefix.size()));
    // 32 hex digits and 4 separators, at indexes 8, 13, 18 and 23:
    // 01234567_89ab_cdef_0123_456789abcdef becomes 01234567-89ab-cdef-0123-456789abcdef.
    if (uuid.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (uuid[i] != '_') return std::nullopt;
            uuid[i] = '-';
        } else if (!std::isxdigit(static_cast<unsigned char>(uuid[i]))) {
            return std::nullopt;
        }
    }
    return uuid;
}

FocusStep focusGnomeTerminalScreen(const TerminalContext::GnomeTerminalScreen& screen,
                                   std::chrono::milliseconds bound)
{
    const std::optional<std::string> uuid = gnomeTerminalScreenUuid(screen.screen);
    if (!uuid) return {false, "gnome-terminal: the agent's screen is not named by a uuid; the tab is left as it is"};
    // busctl reads what follows the signature sasu in order: the uuid, the array's length 0 with
    // no elements after it, then the number 0.
    const std::string what = "gnome-terminal screen " + *uuid + ": ";
    // No search terms, no timestamp: the terminal presents the window as for a user's choice.
    const CommandResult called = runBounded({"busctl", "--user", "call", screen.service,
                                             "/org/gnome/Terminal/SearchProvider", "org.gnome.Shell.SearchProvider2",
                                             "ActivateResult", "sasu", *uuid, "0", "0"},
                                            bound);
    if (!called.succeeded())
        return {false, what + called.reason +
                           " (its search provider answers only while its shell-integration-enabled setting is on)"};
    return {true, what + "its tab selected and its window presented by the terminal"};
}
