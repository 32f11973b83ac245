/*
 * Works out where an agent runs from its ancestor processes and its environment: the terminal
 * emulator, the program around it, the multiplexer pane, the remote machine and the desktop.
 * terminalContext walks the ancestry first, then lets each read function fill its own fields from
 * the agent's variables. A value that is absent or fails its check in terminalValues leaves its
 * field unset, so one bad variable doesn't spoil the others.
 */
#include "TerminalContext.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <sys/un.h>
#include <systemd/sd-bus.h>

#include "SshCommandLine.hpp"

namespace terminalValues {

// The digit limit bounds the length and not the value, so leading zeros count: "007" passes a
// limit of 3 but not of 2. Signs and spaces are refused.
bool decimal(std::string_view text, std::size_t maximumDigits)
{
    return !text.empty() && text.size() <= maximumDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length test keeps a byte for the terminating null: where sun_path holds 108 bytes, 107
// characters pass and 108 do not.
bool socketPath(std::string_view text)
{
    // Fits sockaddr_un, absolute, printable, no "..": only ever an argument,
    // never interpreted by a shell, but it names a file to connect to.
    if (text.empty() || text.front() != '/' || text.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
    // Only a whole ".." component is refused; a name such as "/tmp/..x" passes.
    if (text.find("/../") != std::string_view::npos || text.ends_with("/..")) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c != 0x7f; });
}

bool busName(std::string_view text)
{
    // The string copy supplies the terminating null that a string_view need not have. Requiring a
    // result above 0 treats an error like an invalid name.
    return text.size() <= 255 && sd_bus_service_name_is_valid(std::string(text).c_str()) > 0;
}

bool objectPath(std::string_view text)
{
    return text.size() <= 255 && sd_bus_object_path_is_valid(std::string(text).c_str()) > 0;
}

// Accepts ":0" and ":10.0" (display 10, screen 0). "localhost:10.0" is refused because it names a
// host before the colon, and ":0." because its screen part is empty.
bool localDisplay(std::string_view text)
{
    if (!text.starts_with(':')) return false;
    text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return decimal(text, 5);
    return decimal(text.substr(0, dot), 5) && decimal(text.substr(dot + 1), 3);
}

bool waylandDisplay(std::string_view text)
{
    // A socket name in XDG_RUNTIME_DIR ("wayland-0") or an absolute path.
    if (text.starts_with('/')) return socketPath(text);
    // No slash is among the allowed characters, and "." and ".." are excluded, so a relative name
    // can't lead out of the runtime directory.
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    }) && text != "." && text != "..";
}

} // namespace terminalValues

namespace {

using namespace terminalValues;

struct KnownEmulator {
    std::string_view name; // comm, at most 15 bytes
    std::optional<std::string_view> applicationID;
};

// comm is cut at 15 bytes: gnome-terminal-server shows as "gnome-terminal-".
// Konsole gets no hand-over: org.freedesktop.Application.Activate on a
// running Konsole opens a new window (measured with 22.12).
constexpr std::array knownEmulators{
    KnownEmulator{"gnome-terminal-", "org.gnome.Terminal"},
    KnownEmulator{"konsole", std::nullopt},
    KnownEmulator{"kitty", std::nullopt},
    KnownEmulator{"wezterm-gui", "org.wezfurlong.wezterm"},
    KnownEmulator{"xfce4-terminal", "org.xfce.Terminal"},
    KnownEmulator{"tilix", "com.gexperts.Tilix"},
    KnownEmulator{"ptyxis", "org.gnome.Ptyxis"},
    KnownEmulator{"foot", std::nullopt},
    KnownEmulator{"alacritty", std::nullopt},
    KnownEmulator{"xterm", std::nullopt},
    KnownEmulator{"uxterm", std::nullopt},
    KnownEmulator{"urxvt", std::nullopt},
    KnownEmulator{"terminator", std::nullopt},
    KnownEmulator{"lxterminal", std::nullopt},
    KnownEmulator{"qterminal", std::nullopt},
    KnownEmulator{"st", std::nullopt},
};

// Programs that only pass the agent tool on: the program behind them is the agent.
constexpr std::array passThrough{
    std::string_view("sh"),   std::string_view("bash"),    std::string_view("dash"),  std::string_view("zsh"),
    std::string_view("fish"), std::string_view("ksh"),     std::string_view("mksh"),  std::string_view("tcsh"),
    std::string_view("csh"),  std::string_view("env"),     std::string_view("nohup"), std::string_view("timeout"),
    std::string_view("xargs"), std::string_view("busybox"),
};

std::string_view baseName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Names must match in full. gnome-terminal-server is found by its cut comm, since its executable's
// base name is longer than the table entry. The result points into the constant table, so it stays
// valid and is not owned by the caller.
const KnownEmulator* emulatorOf(const ProcessEntry& process)
{
    for (const KnownEmulator& known : knownEmulators)
        if (process.name == known.name || baseName(process.executable) == known.name) return &known;
    return nullptr;
}

// The program's own name from its command line, else its 15-byte comm. A
// login shell's starts with '-'.
std::string programName(const ProcessEntry& process)
{
    // A login shell given as "-bash" becomes "bash", and a lone "-" becomes empty, which callers
    // must allow for.
    std::string_view name = process.command.empty() ? process.name : process.command;
    if (name.starts_with('-')) name.remove_prefix(1);
    return std::string(name);
}

bool passesThrough(const ProcessEntry& process)
{
    // Either name is enough, so a shell is still recognised when its command line gives it another
    // name.
    return std::find(passThrough.begin(), passThrough.end(), process.name) != passThrough.end() ||
           std::find(passThrough.begin(), passThrough.end(), programName(process)) != passThrough.end();
}

bool isTmuxServer(const ProcessEntry& process)
{
    // A prefix test, because the server's comm is "tmux: server".
    return process.name.starts_with("tmux");
}

void readTmux(const AgentProcess& agent, TerminalContext& context)
{
    // TMUX is "socket,server pid,session index".
    const std::optional<std::string> tmux = agent.variable("TMUX");
    const std::optional<std::string> pane = agent.variable("TMUX_PANE");
    // The pane must be '%' and digits, as in "%3". With TMUX "/tmp/tmux-1000/default,4242,0" the
    // context keeps that pane and "/tmp/tmux-1000/default"; the server pid and session index are
    // not used.
    if (!tmux || !pane || !pane->starts_with('%') || !decimal(std::string_view(*pane).substr(1))) return;
    const std::size_t comma = tmux->find(',');
    if (comma == std::string::npos) return;
    const std::string socket = tmux->substr(0, comma);
    if (!socketPath(socket)) return;
    context.tmux = TerminalContext::TmuxPane{socket, *pane};
}

void readKitty(const AgentProcess& agent, TerminalContext& context)
{
    const std::optional<std::string> id = agent.variable("KITTY_WINDOW_ID");
    if (!id || !decimal(*id)) return;
    TerminalContext::KittyWindow window{*id, std::nullopt};
    // An unusable address only leaves listenOn empty; the window id is still kept. For
    // "unix:/tmp/kitty", substr(5) drops "unix:" and checks "/tmp/kitty". In the "unix:@name"
    // form, '@' stands for the leading null of an abstract socket, so the name names no file and
    // socketPath doesn't apply.
    if (const std::optional<std::string> listen = agent.variable("KITTY_LISTEN_ON")) {
        const std::string_view address(*listen);
        if (address.starts_with("unix:/") && socketPath(address.substr(5))) window.listenOn = *listen;
        else if (address.starts_with("unix:@") && address.size() <= 5 + 107 &&
                 std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c != 0x7f; }))
            window.listenOn = *listen;
    }
    context.kitty = window;
}

void readKonsole(const AgentProcess& agent, TerminalContext& context)
{
    const std::optional<std::string> service = agent.variable("KONSOLE_DBUS_SERVICE");
    const std::optional<std::string> window = agent.variable("KONSOLE_DBUS_WINDOW");
    const std::optional<std::string> session = agent.variable("KONSOLE_DBUS_SESSION");
    // All three variables are needed together, since a session number means nothing without the
    // service and window it belongs to.
    if (!service || !window || !session || !busName(*service) || !objectPath(*window)) return;
    // "/Sessions/N"
    constexpr std::string_view prefix = "/Sessions/";
    if (!session->starts_with(prefix)) return;
    const std::string_view number = std::string_view(*session).substr(prefix.size());
    std::uint32_t value = 0;
    // Nine digits give at most 999999999, which fits 32 bits. "/Sessions/3" yields 3; "/Sessions/"
    // and "/Sessions/3/x" are refused.
    if (!decimal(number, 9) || std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc())
        return;
    context.konsole = TerminalContext::KonsoleSession{*service, *window, value};
}

void readGnomeTerminal(const AgentProcess& agent, TerminalContext& context)
{
    const std::optional<std::string> service = agent.variable("GNOME_TERMINAL_SERVICE");
    const std::optional<std::string> screen = agent.variable("GNOME_TERMINAL_SCREEN");
    if (!service || !screen || !busName(*service) || !objectPath(*screen) ||
        !screen->starts_with("/org/gnome/Terminal/screen/"))
        return;
    context.gnomeTerminal = TerminalContext::GnomeTerminalScreen{*service, *screen};
}

void readWindowSystem(const AgentProcess& agent, TerminalContext& context)
{
    if (const std::optional<std::string> window = agent.variable("WINDOWID"); window && decimal(*window)) {
        std::uint32_t value = 0;
        // A number above 4294967295 makes from_chars report an error, and 0 is no window; both
        // leave x11Window unset.
        if (std::from_chars(window->data(), window->data() + window->size(), value).ec == std::errc() && value != 0)
            context.x11Window = value;
    }
    if (const std::optional<std::string> display = agent.variable("DISPLAY"); display && localDisplay(*display))
        context.x11Display = *display;
    if (const std::optional<std::string> wayland = agent.variable("WAYLAND_DISPLAY");
        wayland && terminalValues::waylandDisplay(*wayland))
        context.waylandDisplay = *wayland;
    if (const std::optional<std::string> pane = agent.variable("WEZTERM_PANE"); pane && decimal(*pane))
        context.weztermPane = *pane;
    if (const std::optional<std::string> socket = agent.variable("WEZTERM_UNIX_SOCKET"); socket && socketPath(*socket))
        context.weztermSocket = *socket;
}

} // namespace

TerminalContext terminalContext(const AgentProcess& agent)
{
    TerminalContext context;
    if (!agent.workingDirectory.empty()) context.workingDirectory = agent.workingDirectory;

    // ancestry[0] is the agent tool itself.
    std::optional<std::string> firstPassThrough;
    // Walks outward from the agent's parent. With bash, node, zsh and kitty as ancestors, bash is
    // remembered, node becomes the program, zsh is skipped and kitty ends the walk as the
    // emulator. With only bash, zsh and kitty, the program is bash, the nearest shell.
    for (std::size_t i = 1; i < agent.ancestry.size(); ++i) {
        const ProcessEntry& process = agent.ancestry[i];
        if (const KnownEmulator* known = emulatorOf(process)) {
            TerminalContext::Emulator emulator{process.pid, std::string(known->name), std::nullopt};
            if (known->applicationID) emulator.applicationID = std::string(*known->applicationID);
            context.emulator = emulator;
            break;
        }
        // The tmux server's ancestors tell who started the server, not which terminal shows the
        // pane now, so an emulator above it would be misleading.
        if (isTmuxServer(process)) break;
        // Comes after the emulator and tmux tests so that the walk goes on looking for them once
        // the program is known.
        if (context.program) continue;
        if (passesThrough(process)) {
            if (!firstPassThrough) firstPassThrough = programName(process);
            continue;
        }
        if (!programName(process).empty()) context.program = programName(process);
    }
    // Typed at a shell prompt: the shell is the program.
    if (!context.program) context.program = firstPassThrough;
    if (context.program && context.program->empty()) context.program.reset();

    // Only the agent tool itself counts here; an ssh client further up the ancestry doesn't set
    // remote.
    if (!agent.ancestry.empty() && agent.ancestry.front().name == sshClientName)
        context.remote = TerminalContext::RemoteMachine{sshRemoteHost(agent.sshArguments)};

    readTmux(agent, context);
    readKitty(agent, context);
    readKonsole(agent, context);
    readGnomeTerminal(agent, context);
    readWindowSystem(agent, context);
    // The lookup reads the agent's variables and not the host's own, because the two may belong to
    // different sessions.
    const DesktopSession desktop =
        desktopSession([&agent](std::string_view name) { return agent.variable(name); });
    if (desktop.kind != DesktopSession::Kind::none) context.desktop = desktop;
    return context;
}
