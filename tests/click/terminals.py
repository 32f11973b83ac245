"""Real terminal emulators on the click tests' X11 screen, each started with
a command in a window of its own, or in a second tab."""
import json
import subprocess
from pathlib import Path

from corvalane_testing.desktop import wait_until

GNOME_TERMINAL = "org.gnome.Terminal"


def xterm(world, title, command, env):
    world.start(["xterm", "-T", title, "-e", *command], env=env, cwd=world.home)


def gnome_terminal_server(world, shell_integration=False):
    """gnome-terminal's windows all belong to its server; its client only asks
    the server for a window or a tab and leaves. Its search provider, which
    can select a tab, is there only with shell integration on."""
    settings = world.home / ".config" / "glib-2.0" / "settings"
    settings.mkdir(parents=True, exist_ok=True)
    (settings / "keyfile").write_text(
        f"[org/gnome/terminal/legacy]\nshell-integration-enabled={str(shell_integration).lower()}\n")
    # No dconf on a private bus: settings come from that file.
    env = world.env(GSETTINGS_BACKEND="keyfile", XDG_CONFIG_HOME=str(world.home / ".config"))
    server = world.start(["/usr/libexec/gnome-terminal-server", "--app-id", GNOME_TERMINAL], env=env, cwd=world.home)
    world.bus.wait_for_name(GNOME_TERMINAL, timeout=60)
    return server, env


def gnome_terminal(world, title, command, env):
    _, server_env = gnome_terminal_server(world)
    world.start(["gnome-terminal", "--title", title, "--", *command], env={**env, **server_env}, cwd=world.home)


class KittyTabs:
    """kitty with remote control: a first tab, and the agent in a second one."""

    def __init__(self, world, title, agent_command):
        self.world = world
        self.to = f"unix:{world.home}/kitty.sock"
        world.start(["kitty", "-o", "allow_remote_control=yes", "--listen-on", self.to, "--title", title,
                     "sleep", "3600"], env=world.agent_env(), cwd=world.home)
        self.window = world.window_named(title)
        self.first = self.active()
        launched = self.kitty("launch", "--type=tab", *agent_command)
        self.agent = int(launched)

    def kitty(self, *args):
        return subprocess.run(["kitty", "@", "--to", self.to, *args], env=self.world.env(), check=True,
                              capture_output=True, text=True, timeout=30).stdout.strip()

    def select(self, tab):
        self.kitty("focus-window", "--match", f"id:{tab}")

    def active(self):
        """The active window of the active tab, as kitty reports it."""
        [os_window] = json.loads(self.kitty("ls"))
        [tab] = [tab for tab in os_window["tabs"] if tab["is_active_tab"]]
        [window] = [window for window in tab["windows"] if window["is_active_window"]]
        return window["id"]


class KonsoleTabs:
    """Konsole with a first tab, and the agent in a second one."""

    def __init__(self, world, title, agent_command):
        self.world = world
        tabs = world.home / "konsole-tabs"
        tabs.write_text(f"title: first;; command: sleep 3600\ntitle: agent;; command: {' '.join(agent_command)}\n")
        process = world.start(["konsole", "--separate", "--nofork", "--tabs-from-file", str(tabs)],
                              env=world.agent_env(), cwd=world.home)
        self.service = f"org.kde.konsole-{process.pid}"
        world.bus.wait_for_name(self.service, timeout=60)
        # Looked for again rather than with --sync, whose wait can outlast
        # one xdotool call on a loaded machine.
        self.window = int(wait_until(lambda: world.xdotool("search", "--onlyvisible", "--pid", str(process.pid)),
                                     timeout=60, what="Konsole's window").split()[0])
        # Konsole may open a default tab besides the file's: each tab is known by what it runs.
        self.first = wait_until(lambda: self.session_running("sleep"), timeout=30, what="Konsole's first tab")
        self.agent = wait_until(lambda: self.session_running(agent_command[1]), timeout=30, what="the agent's tab")

    def call(self, path, interface, method, *args):
        return subprocess.run(["busctl", "--user", "call", self.service, path, interface, method, *args],
                              env=self.world.env(), check=True, capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def window_call(self, method, *args):
        return self.call("/Windows/1", "org.kde.konsole.Window", method, *args)

    def session_running(self, program):
        for session in (int(listed.strip('"')) for listed in self.window_call("sessionList").split()[2:]):
            pid = self.call(f"/Sessions/{session}", "org.kde.konsole.Session", "processId").split()[1]
            arguments = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            if Path(program).name in (Path(argument.decode()).name for argument in arguments):
                return session
        return None

    def select(self, session):
        self.window_call("setCurrentSession", "i", str(session))

    def active(self):
        return int(self.window_call("currentSession").split()[1])


class GnomeTerminalTabs:
    """GNOME Terminal with shell integration on: a window with a first tab and
    the agent in a second one, titled as a shell's prompt would title it, and
    another gnome-terminal window. Of several windows the host takes the one
    titled as the agent's tab; untitled tabs all show "Terminal"."""

    def __init__(self, world, title, agent_command):
        self.world = world
        server, self.env = gnome_terminal_server(world, shell_integration=True)
        env = {**world.agent_env(), **self.env}
        # The second tab opens in the window of the tab whose program asks for it.
        opener = ["/usr/bin/python3", "-c",
                  "import subprocess, sys, time; subprocess.run(sys.argv[1:]); time.sleep(3600)",
                  "gnome-terminal", "--tab", "--title", "agent-tab", "--", *agent_command]
        world.start(["gnome-terminal", "--title", title, "--", *opener], env=env, cwd=world.home)
        self.window = int(wait_until(lambda: world.xdotool("search", "--onlyvisible", "--pid", str(server.pid)),
                                     timeout=60, what="the agent's gnome-terminal window"))
        self.path = subprocess.run(["xprop", "-id", str(self.window), "_GTK_WINDOW_OBJECT_PATH"], env=world.env(),
                                   check=True, capture_output=True, text=True).stdout.split('"')[1]
        self.first, self.agent = 0, 1
        wait_until(lambda: self.active() == self.agent, timeout=30, what="the agent's tab")
        world.start(["gnome-terminal", "--window", "--", "sleep", "3600"], env=env, cwd=world.home)
        wait_until(lambda: len(world.xdotool("search", "--onlyvisible", "--pid", str(server.pid)).split()) == 2,
                   timeout=60, what="a second gnome-terminal window")

    def actions(self, *args):
        return subprocess.run(["busctl", "--user", "call", GNOME_TERMINAL, self.path, "org.gtk.Actions", *args],
                              env=self.world.env(), check=True, capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def select(self, tab):
        self.actions("SetState", "sva{sv}", "active-tab", "i", str(tab), "0")

    def active(self):
        """The window's active tab, by index: the state of its active-tab action."""
        return int(self.actions("Describe", "s", "active-tab").split()[-1])
