"""GNOME Shell on Wayland: an agent in a real gnome-terminal raises a
notification while another application has the focus, and a real pointer
click on the banner comes back to the host as "activate".

What the focus does then is the shell's to decide. Measured here (GNOME
Shell 43.9, gnome-terminal 3.46.8): a notification with a default action
only reports the click to its sender, whatever its desktop-entry hint names;
gnome-terminal's org.freedesktop.Application.Activate raises nothing, and
the shell sends no activation token a terminal could use. So the best this
desktop allows is that the click is handed over and nothing takes the focus
somewhere wrong: no window opens, the focus stays where the user had it or
goes to the agent's terminal."""
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from clicking import AGENT, PYTHON, RUNTIME, Host
from corvalane_testing import paths
from corvalane_testing.desktop import PrivateBus, stop, wait_until
from corvalane_testing.gnome import GnomeShell
from corvalane_testing.servers import BusCalls

WINDOW = str(Path(__file__).with_name("window.py"))


class GnomeWorld:
    """A private bus, GNOME Shell, gnome-terminal's server on its display, and the host."""

    def __init__(self):
        self.bus = PrivateBus()
        self.processes = []
        self.shell = self.host = self.terminal_calls = None
        self.home = Path(tempfile.mkdtemp(prefix="cv-gnome-", dir="/tmp"))
        try:
            self.shell = GnomeShell(self.bus)
            self.start(["/usr/libexec/gnome-terminal-server", "--app-id", "org.gnome.Terminal"])
            self.bus.wait_for_name("org.gnome.Terminal", timeout=60)
            self.host = Host(self.bus.env(HOME=str(self.home)))
            assert self.host.event("listening")
        except BaseException:
            self.close()
            raise

    def env(self, **extra):
        return self.shell.wayland_env(HOME=str(self.home), **extra)

    def start(self, args, **extra):
        process = subprocess.Popen(args, env=self.env(**extra), cwd=self.home, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def window_titled(self, title):
        return wait_until(lambda: next((window for window, properties in self.shell.windows().items()
                                        if properties["title"] == title), None),
                          timeout=60, interval=0.1, what=f"the window {title}")

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        if self.terminal_calls is not None:
            self.terminal_calls.stop()
        if self.host is not None:
            assert self.host.stop() == 0
        if self.shell is not None:
            self.shell.stop()
        self.bus.close()
        shutil.rmtree(self.home, ignore_errors=True)


@pytest.fixture
def world():
    world = GnomeWorld()
    yield world
    world.close()


def test_click_on_the_banner_reaches_the_host_and_takes_the_focus_nowhere_wrong(world, tmp_path):
    word, go = world.home / "agent-word", world.home / "agent-go"
    # The gnome-terminal client hands its environment to the agent's new window.
    world.start(["gnome-terminal", "--title", "agent-terminal", "--", PYTHON, AGENT, str(word)],
                CORVALANE_NOTIFICATION_RUNTIME=RUNTIME, CORVALANE_NOTIFY=paths.binary("corvalane-notify"),
                CORVALANE_AGENT_WAIT_FOR=str(go))
    agent = world.window_titled("agent-terminal")
    # What the terminal is asked from now on: the server stays while it has a window.
    world.terminal_calls = BusCalls(world.bus, "org.gnome.Terminal")
    world.start([PYTHON, WINDOW, "other-application"])
    other = world.window_titled("other-application")
    world.shell.settle()
    wait_until(lambda: world.shell.focused() == other, timeout=30, what="the other application to have the focus")
    windows = set(world.shell.windows())

    go.touch()
    wait_until(word.exists, timeout=60, what="the agent's word")
    assert word.read_text() == "delivered"
    notify = world.host.event("notify", timeout=30)
    assert "gnome-terminal" in notify["detail"], notify
    x, y, width, height = wait_until(lambda: world.shell.banner(tmp_path / "banner.png"), timeout=30,
                                     what="the banner")
    world.shell.click(x + width // 2, y + height // 2)

    activate = world.host.event("activate", timeout=30)
    yielded = world.host.event("activation_yielded", timeout=30)
    assert (activate["notification_id"], activate["outcome"]) == (notify["notification_id"], "delivered")
    assert (yielded["notification_id"], yielded["outcome"]) == (notify["notification_id"], "delivered")
    # The hand-over reached the real terminal, once; the shell gave no token to pass on.
    [[platform_data]] = wait_until(lambda: world.terminal_calls.arguments("Activate"), timeout=30,
                                   what="the hand-over to GNOME Terminal")
    assert platform_data == {}
    wait_until(lambda: world.shell.banner(tmp_path / "after.png") is None, timeout=30,
               what="the banner to go")
    assert set(world.shell.windows()) == windows
    assert world.shell.focused() in (agent, other)
