#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "AgentProcess.hpp"
#include "focus/DesktopSession.hpp"

// Where an agent runs, as far as its process tells: the terminal emulator, its
// window, and the tab or pane. Every field has passed a shape check; a value
// that failed its check is simply absent.
struct TerminalContext {
    struct Emulator {
        pid_t pid = 0;
        std::string name;
        std::optional<std::string> applicationID; // a well-known D-Bus name
    };
    struct TmuxPane {
        std::string socket; // absolute path of the server's socket
        std::string pane;   // "%N"
    };
    struct KittyWindow {
        std::string id; // decimal
        std::optional<std::string> listenOn; // "unix:/path" or "unix:@name"
    };
    struct KonsoleSession {
        std::string service; // bus name
        std::string window;  // object path
        std::uint32_t session = 0;
    };
    struct GnomeTerminalScreen {
        std::string service; // bus name
        std::string screen;  // object path
    };

    // The connection came through an ssh client's forward: the agent runs on
    // another machine, `host` when the client's arguments name it. The rest
    // of the context is the ssh client's: the local terminal that runs it.
    struct RemoteMachine {
        std::optional<std::string> host;
    };
    std::optional<RemoteMachine> remote;

    // The program that ran the agent tool (shells skipped) and the tool's
    // working directory.
    std::optional<std::string> program;
    std::optional<std::string> workingDirectory;

    std::optional<Emulator> emulator;
    std::optional<std::uint32_t> x11Window;
    std::optional<std::string> x11Display; // local only: ":N" or ":N.M"
    std::optional<std::string> waylandDisplay;
    std::optional<TmuxPane> tmux;
    std::optional<KittyWindow> kitty;
    std::optional<std::string> weztermPane; // decimal
    std::optional<std::string> weztermSocket;
    std::optional<KonsoleSession> konsole;
    std::optional<GnomeTerminalScreen> gnomeTerminal;
    // The graphical session the agent's environment names, when it names one.
    std::optional<DesktopSession> desktop;
};

TerminalContext terminalContext(const AgentProcess& agent);

// The shape checks, exposed for their tests.
namespace terminalValues {
bool decimal(std::string_view text, std::size_t maximumDigits = 10);
bool socketPath(std::string_view text);
bool busName(std::string_view text);
bool objectPath(std::string_view text);
bool localDisplay(std::string_view text);
bool waylandDisplay(std::string_view text);
} // namespace terminalValues
