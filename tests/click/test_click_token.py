"""The click's activation token, from the notification server to GNOME
Shell's window-focus extension, through the real broker, keeper and host:
a mock server sends ActivationToken just before ActionInvoked, as GNOME
Shell 46 and later do, and a mock shell answers the extension's calls and
records them. The host must hand that token to the extension after
activating the window (the real shells are in test_click_gnome)."""
import os

import dbus
import pytest

from clicking import PYTHON, DesktopWorld
from corvalane_testing.desktop import MOCK, MockNotificationServer, stop, wait_until

SHELL = "org.gnome.Shell"
FOCUS_PATH = "/org/corvalane/WindowFocus"
FOCUS = "org.corvalane.WindowFocus"
TOKEN = "gnome-shell/Corvalane/4511-1-host_TIME812"


class MockShellWorld(DesktopWorld):
    """A mock notification server and a mock GNOME Shell running the
    extension (with CompleteStartup or, as an extension older than the host,
    without); the host in a GNOME Wayland session."""
    prefix = "cv-token-"
    host_session = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
    server = shell = token = None
    completes = True

    def start_desktop(self):
        self.server = MockNotificationServer(self.bus)
        self.shell = self.bus.spawn([PYTHON, "-m", "dbusmock", "--session", SHELL, FOCUS_PATH, FOCUS])
        self.bus.wait_for_name(SHELL)
        self.focus = dbus.Interface(self.bus.connection.get_object(SHELL, FOCUS_PATH), MOCK)
        self.focus.AddMethod(FOCUS, "Activate", "uss", "bus",
                             'ret = (True, dbus.UInt32(1), "activated a window of process %d" % args[0])')
        if self.completes:
            self.focus.AddMethod(FOCUS, "CompleteStartup", "s", "b", "ret = True")

    def desktop_env(self):
        return self.bus.env(WAYLAND_DISPLAY="wayland-none")

    def stop_desktop(self):
        for part in (self.shell, self.server and self.server.process):
            if part is not None:
                stop(part)

    def click_notification(self):
        notification = len(self.server.calls("Notify"))
        if self.token is not None:
            self.server.emit("ActivationToken", "us", [notification, self.token])
        self.server.emit("ActionInvoked", "us", [notification, "default"])

    def agent_in_a_terminal(self, name):
        """An agent whose parent is a process named as a terminal the host
        knows (foot), so that the window step has a process to raise."""
        foot = self.home / "foot"
        if not foot.exists():
            os.symlink(PYTHON, foot)
        command, env, word, go = self.agent(name)
        # Ended by the test, it ends its agent too, as a terminal's window closing would.
        self.start([str(foot), "-c", "import signal, subprocess, sys; agent = subprocess.Popen(sys.argv[1:]); "
                    "signal.signal(signal.SIGTERM, lambda *_: agent.kill()); sys.exit(agent.wait())", *command], env)
        return word, go

    def calls(self, method):
        return [[str(arg) if isinstance(arg, dbus.String) else int(arg) for arg in args]
                for _, args in self.focus.GetMethodCalls(method)]


@pytest.fixture
def world(request):
    MockShellWorld.completes = request.param
    world = MockShellWorld()
    yield world
    world.close()


# (the extension has CompleteStartup, the server sends a token) -> what the
# window step adds to its detail
CASES = [
    pytest.param(True, TOKEN, "; the click's startup sequence ended", id="token"),
    pytest.param(True, None, "", id="no-token"),
    pytest.param(False, TOKEN, "; the running window-focus extension is older than the host and cannot end the "
                 "click's startup sequence (log out and back in once)", id="older-extension"),
]


@pytest.mark.parametrize("world, token, said", [case.values for case in CASES], ids=[case.id for case in CASES],
                         indirect=["world"])
def test_the_clicks_token_is_handed_to_the_extension_after_the_window(world, token, said):
    world.token = token
    for name in ("first", "second"):
        word, go = world.agent_in_a_terminal(name)
        go.touch()
        notify = world.click(word)
        assert "terminal foot" in notify["detail"], notify
        [window] = world.focus_steps(notify["notification_id"], 1)
        pid = int(notify["detail"].split(";")[0].split("terminal foot pid ")[1].split(",")[0])
        assert window == {**window, "outcome": "done",
                          "detail": f"gnome-shell: activated a window of process {pid}{said}"}
    # Each click's token once, after its window; none without a token.
    wait_until(lambda: len(world.calls("Activate")) == 2, timeout=10, what="both activations")
    if world.completes:
        assert world.calls("CompleteStartup") == ([[TOKEN], [TOKEN]] if token else [])
