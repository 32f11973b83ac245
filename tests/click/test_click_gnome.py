"""GNOME Shell 43 on Wayland, headless, with the host's window-focus
extension enabled at start (through the keyfile settings backend): a real
pointer click on an agent's banner gives the focus to the agent's terminal
window, as the shell's Introspect reports it, whichever window had it. In
GNOME Terminal (shell integration on) the agent's tab is selected too, and of
the terminal's two windows the one holding it is raised."""
import socket
import subprocess

import pytest

from clicking import PYTHON, DesktopWorld
from corvalane_testing import frames, paths
from corvalane_testing.desktop import wait_until
from corvalane_testing.gnome import GnomeShell

EXTENSION = "window-focus-legacy@corvalane.org"
TERMINAL = "org.gnome.Terminal"
SETTINGS = f"""[org/gnome/shell]
enabled-extensions=['{EXTENSION}']
[org/gnome/terminal/legacy]
shell-integration-enabled=true
"""


class GnomeWorld(DesktopWorld):
    """GNOME Shell with the extension, gnome-terminal's server on its display
    (reading the shell's key file), and the host in the shell's session."""
    prefix = "cv-gnome-"
    host_session = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
    shell = None

    def start_desktop(self):
        extension = paths.bin_dir().parent / "share/gnome-shell/extensions" / EXTENSION
        self.shell = GnomeShell(self.bus, extensions=[extension], settings=SETTINGS)
        self.start(["/usr/libexec/gnome-terminal-server", "--app-id", TERMINAL])
        self.bus.wait_for_name(TERMINAL, timeout=60)

    def desktop_env(self):
        return self.shell.wayland_env()

    def stop_desktop(self):
        if self.shell is not None:
            self.shell.stop()

    def click_notification(self):
        """A real pointer click on the banner."""
        shot = self.home / "banner.png"
        x, y, width, height = wait_until(lambda: self.shell.banner(shot), timeout=30, what="the banner")
        self.shell.click(x + width // 2, y + height // 2)

    def window_titled(self, title):
        return wait_until(lambda: next((window for window, properties in self.shell.windows().items()
                                        if properties["title"] == title), None),
                          timeout=60, interval=0.1, what=f"the window {title}")

    def open_last(self, title, command):
        """A window opened after all others takes the focus, as one the user
        just opened does. Its id, once it has the focus and the screen is still."""
        self.start(command)
        window = self.window_titled(title)
        self.shell.settle()
        wait_until(lambda: self.shell.focused() == window, timeout=30, what=f"{title} to have the focus")
        return window

    def terminal_tabs(self):
        """Each gnome-terminal window's active tab, by its object path."""
        tree = subprocess.run(["busctl", "--user", "--list", "tree", TERMINAL], env=self.env(), check=True,
                              capture_output=True, text=True, timeout=30).stdout.split()
        active = {}
        for path in (line for line in tree if line.startswith("/org/gnome/Terminal/window/") and line.count("/") == 5):
            described = subprocess.run(["busctl", "--user", "call", TERMINAL, path, "org.gtk.Actions", "Describe",
                                        "s", "active-tab"], env=self.env(), check=True, capture_output=True,
                                       text=True, timeout=30).stdout
            active[path] = int(described.split()[-1])
        return active


@pytest.fixture
def world():
    world = GnomeWorld()
    yield world
    world.close()


def test_click_on_the_banner_raises_the_agents_terminal_window(world):
    # The agent in the second tab of a gnome-terminal window, titled as a
    # prompt would title it; the first tab opens it and stays.
    command, env, word, go = world.agent("gnome-terminal")
    opener = [PYTHON, "-c", "import subprocess, sys, time; subprocess.run(sys.argv[1:]); time.sleep(3600)",
              "gnome-terminal", "--tab", "--title", "agent-tab", "--", *command]
    world.start(["gnome-terminal", "--title", "first-tab", "--", *opener], env)
    agent_window = world.window_titled("agent-tab")
    wait_until(lambda: list(world.terminal_tabs().values()) == [1], timeout=30, what="the agent's tab")
    [agent_path] = world.terminal_tabs()
    # Another window of the same gnome-terminal server, and foot with the focus.
    world.start(["gnome-terminal", "--window", "--title", "gt-other", "--", "sleep", "3600"])
    world.window_titled("gt-other")
    subprocess.run(["busctl", "--user", "call", TERMINAL, agent_path, "org.gtk.Actions", "SetState", "sva{sv}",
                    "active-tab", "i", "0", "0"], env=world.env(), check=True, capture_output=True, timeout=30)
    world.open_last("foot-other", ["foot", "--title", "foot-other", "sleep", "3600"])
    windows = set(world.shell.windows())

    go.touch()
    notify = world.click(word)
    assert "gnome-terminal" in notify["detail"], notify
    tab, window = world.focus_steps(notify["notification_id"], 2)
    assert (tab["outcome"], window["outcome"]) == ("done", "done"), (tab, window)
    assert window["detail"].startswith("gnome-shell: activated"), window
    wait_until(lambda: world.shell.focused() == agent_window, timeout=30, what="the agent's window to be focused")
    assert world.terminal_tabs()[agent_path] == 1
    assert set(world.shell.windows()) == windows, "no window opened or closed"

    # Then an agent in foot, while a gnome-terminal window has the focus.
    command, env, word, go = world.agent("foot")
    world.start(["foot", "--title", "foot-agent", *command], env)
    foot_agent = world.window_titled("foot-agent")
    world.open_last("gt-last", ["gnome-terminal", "--window", "--title", "gt-last", "--", "sleep", "3600"])

    go.touch()
    notify = world.click(word)
    assert "terminal foot" in notify["detail"], notify
    [window] = world.focus_steps(notify["notification_id"], 1)
    assert window["outcome"] == "done", window
    wait_until(lambda: world.shell.focused() == foot_agent, timeout=30, what="the agent's foot window to be focused")

    # With the extension disabled, the host says once what enables it.
    subprocess.run(["gnome-extensions", "disable", EXTENSION], env=world.env(), check=True, capture_output=True,
                   timeout=30)
    command, env, word, go = world.agent("third")
    world.start(["foot", "--title", "third-agent", *command], env)
    world.window_titled("third-agent")
    world.shell.settle()
    go.touch()
    notify = world.click(word)
    # A second "activate" for it, as a broker sends one, comes without the
    # advice; sent once the first has been acted on, or it would supersede it.
    world.focus_steps(notify["notification_id"], 1)
    assert request_activation(world.home, notify["notification_id"]) == frames.status("delivered")
    steps = world.focus_steps(notify["notification_id"], 2)
    for step, advised in zip(steps, (True, False)):
        assert step["outcome"] == "not_done", step
        assert "is not enabled" in step["detail"], step
        assert (f"run `gnome-extensions enable {EXTENSION}`" in step["detail"]) == advised, step


def request_activation(home, notification_id):
    """An "activate" for `notification_id` on the host's socket, as a broker sends it; the host's answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(str(paths.socket_path(home)))
        client.sendall(frames.encode({"version": 1, "operation": "activate", "notification_id": notification_id}))
        return frames.read_frame(client)
