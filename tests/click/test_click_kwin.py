"""KDE Plasma's compositor, kwin_wayland --virtual (5.27 here, 6.3 and 6.7 in
Debian 13 and unstable roots), with a mock notification server: a click on an agent's notification gives the focus to
the agent's terminal window, as KWin itself reports it. The host loads its
KWin script for the click and unloads it after. Konsole, one process with
several windows, gets the agent's tab selected, the window that shows it
activated, and no org.freedesktop.Application.Activate (which opens a new
window in a running Konsole)."""
import subprocess

import pytest

from clicking import DesktopWorld
from corvalane_testing.desktop import MockNotificationServer, wait_until
from corvalane_testing.kwin import KWin
from corvalane_testing.servers import BusCalls


class KWinWorld(DesktopWorld):
    """kwin_wayland --virtual with a mock notification server; the host in
    its session (KDE Plasma on Wayland, of KWin's version)."""
    prefix = "cv-kwin-"
    kwin = server = None

    def start_desktop(self):
        self.server = MockNotificationServer(self.bus)
        self.kwin = KWin(self.bus)

    def desktop_env(self):
        return self.kwin.env

    def stop_desktop(self):
        for part in (self.kwin, self.server):
            if part is not None:
                part.stop()

    def click_notification(self):
        """The server's report of a click on the notification it was given last."""
        self.server.emit("ActionInvoked", "us", [len(self.server.calls("Notify")), "default"])

    def window(self, caption):
        wait_until(lambda: any(w["caption"] == caption for w in self.kwin.windows()), timeout=60, interval=0.2,
                   what=f"the window {caption}")
        return caption

    def window_of(self, pid):
        """The caption of process `pid`'s one window, once Konsole titled it
        after its tab ("<directory> : <program>"; 22.12 names the program
        the window started with, 26 the one running now)."""
        return wait_until(lambda: next((w["caption"] for w in self.kwin.windows()
                                        if w["pid"] == pid and " : " in w["caption"]), None),
                          timeout=60, interval=0.2, what=f"a window of process {pid} titled after its tab")


@pytest.fixture
def world():
    world = KWinWorld()
    yield world
    world.close()


def test_click_activates_the_agents_window_in_kwin(world):
    # The agent in alacritty. Konsole, with the focus, holds the second agent
    # in its first window (Konsole 26 refuses runCommand over D-Bus: the
    # agent is the window's own command).
    command, env, word, go = world.agent("alacritty")
    alacritty = world.start(["alacritty", "--title", "agent-alacritty", "-e", *command], env)
    world.window("agent-alacritty")
    konsole_command, konsole_env, konsole_word, konsole_go = world.agent("konsole")
    # Without the leading `env HOME=...` (Konsole passes on its own HOME): a
    # tab is titled after its program, which env would be until it execs,
    # and Konsole 26 retitles the window once it has.
    assert konsole_command[:2] == ["env", f"HOME={world.home}"]
    konsole = world.start(["konsole", "--separate", "-e", *konsole_command[2:]],
                          {**konsole_env, "CORVALANE_AGENT_ONCE": str(world.home / "konsole-agent")})
    service = f"org.kde.konsole-{konsole.pid}"
    world.bus.wait_for_name(service, timeout=60)
    # Konsole titles a tab "<directory> : <program>", its window after the tab.
    agent_window = world.window_of(konsole.pid)
    world.kwin.activate(agent_window)
    kwin_calls = BusCalls(world.bus, "org.kde.KWin")

    go.touch()
    notify = world.click(word)
    assert "terminal alacritty" in notify["detail"], notify
    [window] = world.focus_steps(notify["notification_id"], 1)
    assert window == {**window, "outcome": "done", "detail": f"kwin: activated a window of process {alacritty.pid}"}
    wait_until(lambda: world.kwin.active() == "agent-alacritty", timeout=10, what="the agent's window to be active")

    # A second window of the same Konsole process (its "new-window" action),
    # showing another program, opened after the agent's.
    calls = BusCalls(world.bus, service)
    try:
        def konsole_call(path, interface, *args):
            subprocess.run(["busctl", "--user", "call", service, path, interface, *args], env=world.env(),
                           check=True, capture_output=True, timeout=30)

        konsole_call("/konsole/MainWindow_1", "org.kde.KMainWindow", "activateAction", "s", "new-window")
        # Titled after its own tab, unlike the agent's: Konsole 26 starts the
        # window's command there again, which turns into sleep, and retitles
        # the window a little later.
        def other_window():
            captions = [w["caption"] for w in world.kwin.windows() if w["pid"] == konsole.pid]
            return len(captions) == 2 and all(" : " in caption for caption in captions) and len(set(captions)) == 2

        wait_until(other_window, timeout=30, what="Konsole's second window, titled after its tab")
        world.kwin.activate("agent-alacritty")
        konsole_windows = sorted(w["caption"] for w in world.kwin.windows() if w["pid"] == konsole.pid)

        konsole_go.touch()
        notify = world.click(konsole_word)
        assert "konsole session 1" in notify["detail"], notify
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
    # or more for the second (the runs after the first name the window's
    # title, and are repeated while Konsole has not retitled its window yet).
    def hosts(names):
        return sorted(name for name in names if name.startswith("corvalane-focus-"))

    loaded = hosts(arguments[1] for arguments in kwin_calls.arguments("loadScript"))
    assert len(loaded) >= 3 and loaded == hosts(arguments[0] for arguments in kwin_calls.arguments("unloadScript"))
    scripting = world.bus.connection.get_object("org.kde.KWin", "/Scripting")
    assert not any(scripting.isScriptLoaded(name, dbus_interface="org.kde.kwin.Scripting") for name in loaded)
    kwin_calls.stop()
