/*
 * Holds the fixed table of terminals the host recognises and hands it out as a span. A row with a
 * reader also lists the environment variables that reader uses, while a row with a null reader has
 * no tab to name. Rows are filled in member order, so one that stops after the application gets a
 * null reader, no variables and `tabbed` false.
 */
#include "Terminals.hpp"

#include <array>

#include "GnomeTerminal.hpp"
#include "Kitty.hpp"
#include "Konsole.hpp"
#include "WezTerm.hpp"

namespace host {

namespace {

// comm is cut at 15 bytes: gnome-terminal-server shows as "gnome-terminal-".
// Konsole gets no hand-over: org.freedesktop.Application.Activate on a
// running Konsole opens a new window (measured with 22.12).
const std::array terminals{
    KnownTerminal{"konsole", std::nullopt, readKonsoleSession, konsoleVariables, true},
    KnownTerminal{"kitty", std::nullopt, readKittyWindow, kittyVariables, true},
    KnownTerminal{"gnome-terminal-", "org.gnome.Terminal", readGnomeTerminalScreen, gnomeTerminalVariables, true},
    KnownTerminal{"wezterm-gui", "org.wezfurlong.wezterm", readWezTermPane, wezTermVariables, true},
    KnownTerminal{"xfce4-terminal", "org.xfce.Terminal", nullptr, {}, true},
    KnownTerminal{"tilix", "com.gexperts.Tilix", nullptr, {}, true},
    KnownTerminal{"ptyxis", "org.gnome.Ptyxis", nullptr, {}, true},
    KnownTerminal{"foot", std::nullopt},
    KnownTerminal{"alacritty", std::nullopt},
    KnownTerminal{"xterm", std::nullopt},
    KnownTerminal{"uxterm", std::nullopt},
    KnownTerminal{"urxvt", std::nullopt},
    KnownTerminal{"terminator", std::nullopt, nullptr, {}, true},
    KnownTerminal{"lxterminal", std::nullopt, nullptr, {}, true},
    KnownTerminal{"qterminal", std::nullopt, nullptr, {}, true},
    KnownTerminal{"st", std::nullopt},
};

} // namespace

std::span<const KnownTerminal> knownTerminals()
{
    // The array has static storage, so the span stays valid for as long as the program runs.
    return terminals;
}

} // namespace host
