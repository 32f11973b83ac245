"""GNOME Shell on Wayland (43 on this machine, 48 and 51 in Debian 13 and
unstable roots), headless, with the host's window-focus extension in the
format of that shell enabled at start (through the keyfile settings backend)
and the project's desktop entry installed, as the package installs them: a
real pointer click on an agent's banner gives the focus to the agent's
terminal window, as the shell's Introspect reports it, whichever window had
it. In GNOME Terminal (shell integration on) the agent's tab is selected too,
and of the terminal's two windows the one holding it is raised. From 46 on
the shell sends each click's activation token, and the window step ends its
startup sequence, so that a second click right after the first is heard."""
import json
import shutil
import socket
import subprocess

import pytest

from clicking import PYTHON, DesktopWorld
from corvalane_testing import frames, paths
from corvalane_testing.desktop import wait_until
from corvalane_testing.gnome import GnomeShell, shell_version

VERSION = shell_version()
# The shell loads the format made for it: legacy before 45, modules from 45.
EXTENSION = "window-focus-legacy@corvalane.org" if VERSION < 45 else "window-focus@corvalane.org"
TERMINAL = "org.gnome.Terminal"
SETTINGS = f"""[org/gnome/shell]
enabled-extensions=['{EXTENSION}']
[org/gnome/terminal/legacy]
shell-integration-enabled=true
"""
DESKTOP_ENTRY = paths.bin_dir().parent / "desktop/org.corvalane.Notifications.desktop"
# What a window step says of the click's startup sequence: it ended it, or
# the terminal had (GNOME Terminal shows a window with the token the broker
# hands it).
ENDED_BY_THE_STEP = "; the click's startup sequence ended"
ENDED_BEFORE = "; the click's startup sequence had already ended"


class GnomeWorld(DesktopWorld):
    """GNOME Shell with the extension and the desktop entry (whose program,
    corvalane-host, is on its PATH), gnome-terminal's server on its display
    (reading the shell's key file), and the host in the shell's session.
    `extension` is the extension's directory to install."""
    prefix = "cv-gnome-"
    host_session = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
    shell = None
    extension = paths.bin_dir().parent / "share/gnome-shell/extensions" / EXTENSION

    def start_desktop(self):
        self.shell = GnomeShell(self.bus, extensions=[self.extension], settings=SETTINGS,
                                applications=[DESKTOP_ENTRY], path=[paths.bin_dir()])
        self.start(["/usr/libexec/gnome-terminal-server", "--app-id", TERMINAL])
        self.bus.wait_for_name(TERMINAL, timeout=60)

    def desktop_env(self):
        return self.shell.wayland_env()

    def stop_desktop(self):
        if self.shell is not None:
            self.shell.stop()

    def click_notification(self):
        """A real pointer click on the banner, once it stands still (on a
        busy machine a screenshot can catch it while it is still drawn) and
        has a banner's size: a smaller change is something else, and a click
        there could close the banner instead."""
        shot = self.home / "banner.png"

        def still_banner():
            first = self.shell.banner(shot)
            if first is None or first[2] < 200 or first[3] < 50:
                return None
            return first if self.shell.banner(shot) == first else None

        x, y, width, height = wait_until(still_banner, timeout=30, what="the banner")
        self.clicked = (shot, (x, y, width, height))
        self.shell.click(x + width // 2, y + height // 2)

    def clicked_banner_left(self):
        """Whether the banner clicked last has left the screen: its place
        shows something else now."""
        shot, (x, y, width, height) = self.clicked
        crop = ["-crop", f"{width}x{height}+{x}+{y}", "+repage"]
        return self.shell.changed_area(shot, self.shell.screenshot(self.home / "now.png"), crop) is not None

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

    def click_foot_agent(self, name):
        """An agent in a foot window of its own, its notification clicked
        once the screen is still; the host's notify event."""
        command, env, word, go = self.agent(name)
        self.start(["foot", "--title", name, *command], env)
        self.window_titled(name)
        self.shell.settle()
        go.touch()
        return self.click(word)

    def window_step(self, notify, count=1, ended=(ENDED_BY_THE_STEP,)):
        """The focus steps of a click (the window's last, without what it
        says of the startup sequence); on a shell that sends a token, the
        sequence ended as `ended` says."""
        steps = self.focus_steps(notify["notification_id"], count)
        window = steps[-1]
        if VERSION >= 46:
            said = next((end for end in ended if window["detail"].endswith(end)), None)
            assert said, window
            window = {**window, "detail": window["detail"][:-len(said)]}
        return [*steps[:-1], window]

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
    tab, window = world.window_step(notify, 2, ended=(ENDED_BY_THE_STEP, ENDED_BEFORE))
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
    [window] = world.window_step(notify)
    assert window["outcome"] == "done", window
    wait_until(lambda: world.shell.focused() == foot_agent, timeout=30, what="the agent's foot window to be focused")

    # With the extension disabled, the host says once what enables it.
    subprocess.run(["gnome-extensions", "disable", EXTENSION], env=world.env(), check=True, capture_output=True,
                   timeout=30)
    notify = world.click_foot_agent("third-agent")
    # A second "activate" for it, as a broker sends one, comes without the
    # advice; sent once the first has been acted on, or it would supersede it.
    world.focus_steps(notify["notification_id"], 1)
    assert request_activation(world.home, notify["notification_id"]) == frames.status("delivered")
    steps = world.focus_steps(notify["notification_id"], 2)
    for step, advised in zip(steps, (True, False)):
        assert step["outcome"] == "not_done", step
        assert "is not enabled" in step["detail"], step
        assert (f"run `gnome-extensions enable {EXTENSION}`" in step["detail"]) == advised, step


def test_two_agents_clicked_one_right_after_the_other_both_come_forward(world):
    # Two agents in foot, and a window of another application with the focus.
    first_command, first_env, first_word, first_go = world.agent("first")
    world.start(["foot", "--title", "first-agent", *first_command], first_env)
    first = world.window_titled("first-agent")
    second_command, second_env, second_word, second_go = world.agent("second")
    world.start(["foot", "--title", "second-agent", *second_command], second_env)
    second = world.window_titled("second-agent")
    world.open_last("other", ["foot", "--title", "other", "sleep", "3600"])

    first_go.touch()
    notify = world.click(first_word)
    assert world.window_step(notify)[0]["outcome"] == "done"
    wait_until(lambda: world.shell.focused() == first, timeout=30, what="the first agent's window to be focused")
    # The next agent's banner, clicked as soon as it is on screen, once the
    # first one has left it (the two look the same).
    wait_until(world.clicked_banner_left, timeout=30, what="the first banner to leave the screen")
    world.shell.settle()
    second_go.touch()
    notify = world.click(second_word)
    assert world.window_step(notify)[0]["outcome"] == "done"
    wait_until(lambda: world.shell.focused() == second, timeout=30, what="the second agent's window to be focused")


class OutdatedGnomeWorld(GnomeWorld):
    """The extension declared only for the shell before this one, as a
    package made before this shell's release is."""
    prefix = "cv-gnome-outdated-"

    def start_desktop(self):
        self.extension = self.home / EXTENSION
        shutil.copytree(GnomeWorld.extension, self.extension)
        metadata = json.loads((self.extension / "metadata.json").read_text())
        metadata["shell-version"] = [str(VERSION - 1)]
        (self.extension / "metadata.json").write_text(json.dumps(metadata))
        super().start_desktop()


# Only the module format meets shells newer than its list; 43 and 44 also
# leave the list out of what they report of an extension.
@pytest.mark.skipif(VERSION < 45, reason="GNOME Shell 43 and 44 run the legacy format, which no newer shell loads")
def test_a_shell_newer_than_the_extension_is_named_with_what_to_do():
    world = OutdatedGnomeWorld()
    try:
        done = subprocess.run([paths.binary("corvalane-host"), "--check"], env=world.env(**world.host_session),
                              capture_output=True, text=True, timeout=120)
        refused = (f"is made for GNOME Shell up to {VERSION - 1}, and GNOME Shell {VERSION} refuses it as out of "
                   "date")
        advice = "disable-extension-version-validation true"
        assert refused in done.stdout and advice in done.stdout, done.stdout
        # The host's log says the same at a click.
        notify = world.click_foot_agent("agent")
        [window] = world.focus_steps(notify["notification_id"], 1)
        assert window["outcome"] == "not_done" and refused in window["detail"] and advice in window["detail"], window
    finally:
        world.close()


def request_activation(home, notification_id):
    """An "activate" for `notification_id` on the host's socket, as a broker sends it; the host's answer."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(30)
        client.connect(str(paths.socket_path(home)))
        client.sendall(frames.encode({"version": 1, "operation": "activate", "notification_id": notification_id}))
        return frames.read_frame(client)
