"""KDE Plasma's compositor, kwin_wayland 5.27 --virtual, with a mock
notification server: a click on an agent's notification gives the focus to
the agent's terminal window, as KWin itself reports it. The host loads its
KWin script for the click and unloads it after. Konsole, one process with
several windows, gets the agent's tab selected, the window that shows it
activated, and no org.freedesktop.Application.Activate (which opens a new
window in a running Konsole)."""
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from clicking import AGENT, PYTHON, RUNTIME, Host
from corvalane_testing import paths
from corvalane_testing.desktop import MockNotificationServer, PrivateBus, stop, wait_until
from corvalane_testing.kwin import KWin
from corvalane_testing.servers import BusCalls


class KWinWorld:
    def __init__(self):
        self.bus = PrivateBus()
        self.processes = []
        self.kwin = self.server = self.host = None
        self.home = Path(tempfile.mkdtemp(prefix="cv-kwin-", dir="/tmp"))
        try:
            self.server = MockNotificationServer(self.bus)
            self.kwin = KWin(self.bus)
            self.host = Host(self.env())
            assert self.host.event("listening")
        except BaseException:
            self.close()
            raise

    def env(self, **extra):
        return {**self.kwin.env, "HOME": str(self.home), **extra}

    def start(self, args, env=None):
        process = subprocess.Popen(args, env=env or self.env(), cwd=self.home, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def agent(self, name):
        """An agent's command and environment: it notifies once `go` exists."""
        word, go = self.home / f"{name}-word", self.home / f"{name}-go"
        env = self.env(CORVALANE_NOTIFICATION_RUNTIME=RUNTIME, CORVALANE_NOTIFY=paths.binary("corvalane-notify"),
                       CORVALANE_AGENT_WAIT_FOR=str(go))
        # alacritty gives its children the passwd entry's HOME, not its own.
        return ["env", f"HOME={self.home}", PYTHON, AGENT, str(word)], env, word, go

    def window(self, caption):
        wait_until(lambda: any(w["caption"] == caption for w in self.kwin.windows()), timeout=60, interval=0.2,
                   what=f"the window {caption}")
        return caption

    def click(self, word):
        """The agent's word, then the server's report of a click on it; the host's notify event."""
        wait_until(word.exists, timeout=30, what="the agent's word")
        assert word.read_text() == "delivered"
        notify = self.host.next_event("notify", timeout=30)
        shown = len(self.server.calls("Notify"))
        self.server.emit("ActionInvoked", "us", [shown, "default"])
        activate = self.host.next_event("activate", timeout=30)
        assert (activate["notification_id"], activate["outcome"]) == (notify["notification_id"], "delivered")
        return notify

    def focus_steps(self, notification_id, count):
        return self.host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == notification_id,
                                  count=count, timeout=30)

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        if self.host is not None:
            assert self.host.stop() == 0
        for part in (self.kwin, self.server):
            if part is not None:
                part.stop()
        self.bus.close()
        shutil.rmtree(self.home, ignore_errors=True)


@pytest.fixture
def world():
    world = KWinWorld()
    yield world
    world.close()


def test_click_activates_the_agents_window_in_kwin(world):
    # The agent in alacritty. Konsole, with the focus, will hold the second
    # agent: it starts with that agent's environment.
    command, env, word, go = world.agent("alacritty")
    alacritty = world.start(["alacritty", "--title", "agent-alacritty", "-e", *command], env)
    world.window("agent-alacritty")
    konsole_command, konsole_env, konsole_word, konsole_go = world.agent("konsole")
    konsole = world.start(["konsole", "--separate", "-e", "sleep", "3600"], konsole_env)
    service = f"org.kde.konsole-{konsole.pid}"
    world.bus.wait_for_name(service, timeout=60)
    # Konsole titles a tab "<directory> : <program>", its window after the tab.
    world.kwin.activate(world.window("~ : sleep — Konsole"))
    kwin_calls = BusCalls(world.bus, "org.kde.KWin")

    go.touch()
    notify = world.click(word)
    assert "terminal alacritty" in notify["detail"], notify
    [window] = world.focus_steps(notify["notification_id"], 1)
    assert window == {**window, "outcome": "done", "detail": f"kwin: activated a window of process {alacritty.pid}"}
    wait_until(lambda: world.kwin.active() == "agent-alacritty", timeout=10, what="the agent's window to be active")

    # The second agent in a second window of the same Konsole process (its
    # "new-window" action), whose first window shows another program.
    calls = BusCalls(world.bus, service)
    try:
        def konsole_call(path, interface, *args):
            subprocess.run(["busctl", "--user", "call", service, path, interface, *args], env=world.env(),
                           check=True, capture_output=True, timeout=30)

        konsole_call("/konsole/MainWindow_1", "org.kde.KMainWindow", "activateAction", "s", "new-window")
        wait_until(lambda: sum(w["pid"] == konsole.pid for w in world.kwin.windows()) == 2, timeout=30,
                   what="Konsole's second window")
        konsole_call("/Sessions/2", "org.kde.konsole.Session", "runCommand", "s", " ".join(konsole_command))
        agent_window = world.window("~ : python3 — Konsole")
        world.kwin.activate("agent-alacritty")
        konsole_windows = sorted(w["caption"] for w in world.kwin.windows() if w["pid"] == konsole.pid)

        konsole_go.touch()
        notify = world.click(konsole_word)
        assert "konsole session 2" in notify["detail"], notify
        tab, window = world.focus_steps(notify["notification_id"], 2)
        assert (tab["outcome"], window["outcome"]) == ("done", "done"), (tab, window)
        wait_until(lambda: world.kwin.active() == agent_window, timeout=10,
                   what="the agent's Konsole window to be active")
        # Nothing was handed to Konsole, and it opened no window.
        assert sorted(w["caption"] for w in world.kwin.windows() if w["pid"] == konsole.pid) == konsole_windows
        assert calls.arguments("Activate") == []
    finally:
        calls.stop()
    # Each script the host loaded was unloaded: one for the first click, two
    # for the second (the second run named the window's title).
    def hosts(names):
        return sorted(name for name in names if name.startswith("corvalane-focus-"))

    loaded = hosts(arguments[1] for arguments in kwin_calls.arguments("loadScript"))
    assert len(loaded) == 3 and loaded == hosts(arguments[0] for arguments in kwin_calls.arguments("unloadScript"))
    scripting = world.bus.connection.get_object("org.kde.KWin", "/Scripting")
    assert not any(scripting.isScriptLoaded(name, dbus_interface="org.kde.kwin.Scripting") for name in loaded)
    kwin_calls.stop()
