"""Where the user looks, on KDE Plasma's compositor (kwin_wayland --virtual:
5.27 here, 6.3 and 6.7 in Debian 13 and unstable roots; a mock notification
server): no banner while the agent's alacritty window is active; one shown
is withdrawn once the user activates the agent's window (a KWin script the
host loads reports windowActivated); in Konsole per tab: its current
session, as Konsole tells it, after the window's caption changed with the
tab; per tmux pane in alacritty; a report from any other peer than KWin
changes nothing."""
import json
import subprocess
from pathlib import Path

import pytest

from corvalane_testing.desktop import wait_until
from clicking import seen_per_tmux_pane
from test_click_kwin import KWinWorld


@pytest.fixture
def world():
    world = KWinWorld()
    yield world
    world.close()


def test_alacritty_in_sight_and_on_arrival(world):
    command, env, word, go = world.agent("first")
    world.start(["alacritty", "--title", "agent-first", "-e", *command], env)
    world.kwin.activate(world.window("agent-first"))
    notify = world.notified(word, go)
    assert "not shown: the user is looking at the agent's window" in notify["detail"], notify
    assert world.server.calls("Notify") == []

    command, env, word, go = world.agent("second")
    world.start(["alacritty", "--title", "agent-second", "-e", *command], env)
    world.window("agent-second")
    world.start(["alacritty", "--title", "other", "-e", "sleep", "3600"])
    world.kwin.activate(world.window("other"))
    notify = world.notified(word, go)
    assert "shown: another application's window has the focus" in notify["detail"], notify
    assert len(world.server.calls("Notify")) == 1
    world.kwin.activate("agent-second")
    withdrawn = world.host.next_event("withdraw", timeout=60)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done"), withdrawn
    wait_until(lambda: len(world.server.calls("CloseNotification")) == 1, timeout=30, what="CloseNotification")


def test_konsole_per_tab(world):
    command, env, word, go = world.agent("konsole")
    tabs = world.home / "konsole-tabs"
    tabs.write_text(f"title: first;; command: sleep 3600\ntitle: agent;; command: {' '.join(command)}\n")
    konsole = world.start(["konsole", "--separate", "--tabs-from-file", str(tabs)], env)
    service = f"org.kde.konsole-{konsole.pid}"
    world.bus.wait_for_name(service, timeout=60)

    def call(path, interface, *args):
        return subprocess.run(["busctl", "--user", "call", service, path, interface, *args], env=world.env(),
                              check=True, capture_output=True, text=True, timeout=30).stdout.split()

    def running(program):
        for session in (int(listed.strip('"')) for listed in call("/Windows/1", "org.kde.konsole.Window",
                                                                   "sessionList")[2:]):
            pid = call(f"/Sessions/{session}", "org.kde.konsole.Session", "processId")[1]
            arguments = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            if program in (Path(argument.decode()).name for argument in arguments):
                return session
        return None

    first = wait_until(lambda: running("sleep"), timeout=30, what="Konsole's first tab")
    agent = wait_until(lambda: running("agent.py"), timeout=30, what="the agent's tab")
    call("/Windows/1", "org.kde.konsole.Window", "setCurrentSession", "i", str(first))
    caption = wait_until(lambda: next((w["caption"] for w in world.kwin.windows() if w["pid"] == konsole.pid), None),
                         timeout=60, what="Konsole's window")
    world.kwin.activate(caption)

    notify = world.notified(word, go)
    assert f"shown: konsole session {agent}: another tab is current" in notify["detail"], notify
    call("/Windows/1", "org.kde.konsole.Window", "setCurrentSession", "i", str(agent))
    withdrawn = world.host.next_event("withdraw", timeout=60)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done"), withdrawn
    assert f"konsole session {agent}: the current tab of its window" in withdrawn["detail"], withdrawn


def test_a_report_from_another_peer_than_kwin_changes_nothing(world):
    command, env, word, go = world.agent("forged")
    world.start(["alacritty", "--title", "agent-forged", "-e", *command], env)
    world.window("agent-forged")
    world.start(["alacritty", "--title", "other", "-e", "sleep", "3600"])
    world.kwin.activate(world.window("other"))
    notify = world.notified(word, go)
    assert "shown: " in notify["detail"], notify
    # The host follows KWin's reports on a connection of its own; a stranger
    # on the bus calls it with a report naming every window active.
    host_names = world.bus.names_of(world.host.process.pid)
    watching = [name for name in host_names if forge(world, name)]
    assert watching, host_names
    assert world.host.output.wait_for(lambda e: e["event"] == "withdraw", timeout=3) is None
    assert world.server.calls("CloseNotification") == []


def forge(world, name):
    """A Focus report to `name` from the test's own connection, the agent's
    window named active; whether that connection takes such reports."""
    windows = world.kwin.windows()
    report = json.dumps({"active": "forged-agent", "windows": [
        ["forged-agent" if w["caption"] == "agent-forged" else f"forged-{i}", w["pid"], w["caption"]]
        for i, w in enumerate(windows)]})
    done = subprocess.run(["busctl", "--user", "call", name, "/org/corvalane/KWinFocusWatch", "org.corvalane.KWinFocus",
                           "Focus", "s", report], env=world.env(), capture_output=True, text=True, timeout=30)
    return "Unknown object" not in done.stderr and "UnknownObject" not in done.stderr


def test_per_tmux_pane_in_alacritty(world):
    def open_client(command):
        world.start(["alacritty", "--title", "tmux-client", "-e", *command])
        world.kwin.activate(world.window("tmux-client"))

    seen_per_tmux_pane(world, open_client, lambda: len(world.server.calls("Notify")))
