"""Real terminal emulators on the click tests' X11 screen, each started with
a command in a window of its own, or in a second tab."""
import json
import subprocess
from pathlib import Path

from corvalane_testing.desktop import wait_until

GNOME_TERMINAL = "org.gnome.Terminal"


def xterm(world, title, command, env):
    world.start(["xterm", "-T", title, "-e", *command], env=env, cwd=world.home)


def gnome_terminal(world, title, command, env):
    """gnome-terminal's windows all belong to its server; the client only asks
    the server for a window and leaves."""
    if not world.bus.connection.name_has_owner(GNOME_TERMINAL):
        # No dconf on a private bus: settings live in memory.
        world.start(["/usr/libexec/gnome-terminal-server", "--app-id", GNOME_TERMINAL],
                    env=world.env(GSETTINGS_BACKEND="memory"), cwd=world.home)
        world.bus.wait_for_name(GNOME_TERMINAL, timeout=60)
    world.start(["gnome-terminal", "--title", title, "--", *command], env={**env, "GSETTINGS_BACKEND": "memory"},
                cwd=world.home)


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
        self.window = int(world.xdotool("search", "--sync", "--onlyvisible", "--pid", str(process.pid)).split()[0])
        # Konsole may open a default tab besides the file's: each tab is known by what it runs.
        self.first = wait_until(lambda: self.session_running("sleep"), timeout=30, what="Konsole's first tab")
        self.agent = wait_until(lambda: self.session_running(agent_command[1]), timeout=30, what="the agent's tab")

    def call(self, path, interface, method, *args):
        return subprocess.run(["busctl", "--user", "call", self.service, path, interface, method, *args],
                              env=self.world.env(), check=True, capture_output=True, text=True, timeout=30).stdout.strip()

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
