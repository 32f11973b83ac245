"""Bringing a terminal forward never holds up the host: a tmux server that
accepts and never answers, or a stopped X server, holds only its own click.
Later clicks for other terminals are acted on meanwhile, of several clicks
waiting for one terminal only the newest is kept, and SIGTERM ends the host
at once, its socket removed and the stuck steps' programs ended."""
import os
import signal
import subprocess

import pytest

from corvalane_testing import frames
from corvalane_testing.desktop import VirtualScreen, wait_until
from corvalane_testing.peers import HungSocket
from hosting import activation_message, request, run_notify

# The hang guard for SIGTERM: a host that joined a stuck step took forever.
STOP_GUARD = 10


class Tmux:
    """A real tmux server with one pane."""

    def __init__(self, path):
        self.socket = str(path)
        self.run("-f", "/dev/null", "new-session", "-d", "-s", "work", "sleep", "3600")
        self.pane = self.run("display-message", "-p", "#{pane_id}")
        self.pid = self.run("display-message", "-p", "#{pid}")

    def run(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, capture_output=True, text=True,
                              timeout=30).stdout.strip()

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=30)


def tmux_env(socket_path, pane="%1", pid=1):
    return {"TMUX": f"{socket_path},{pid},0", "TMUX_PANE": pane}


def click(host, home, env):
    """A notification from an agent with `env`, then a click on it; its id."""
    assert run_notify(home, env=env) == ("delivered", 0)
    notification_id = host.commands("present")[-1]["command"]["notification_id"]
    assert request(host.socket_path, activation_message("activate", notification_id)) == frames.status("delivered")
    return notification_id


def focus_events(host, notification_id):
    return [e for e in host.events if e["event"] == "focus" and e["notification_id"] == notification_id]


def programs_on(path):
    """Processes whose command line names `path`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if str(path).encode() in cmdline.read():
                        found.append(int(entry))
            except OSError:
                pass
    return found


@pytest.fixture
def tmux_servers(home):
    started = []

    def start(name):
        started.append(Tmux(home.parent / f"{name}.sock"))
        return started[-1]

    yield start
    for server in started:
        server.close()


def test_a_hung_tmux_server_holds_up_no_other_click_nor_the_end(start_host, home, tmux_servers):
    hung = HungSocket(home.parent / "hung.sock")
    try:
        host = start_host(env={"DISPLAY": ""})
        stuck = click(host, home, tmux_env(hung.path))
        wait_until(lambda: hung.held, timeout=30, what="the tmux client to reach the hung server")
        # Two more clicks for the same terminal: the older waits, then gives way.
        waiting = click(host, home, tmux_env(hung.path))
        newest = click(host, home, tmux_env(hung.path))
        superseded = host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == waiting)
        assert superseded["detail"] == "a newer click for the same terminal came while this one waited"
        # A click for another terminal is acted on meanwhile.
        healthy = tmux_servers("healthy")
        other = click(host, home, tmux_env(healthy.socket, healthy.pane, healthy.pid))
        pane = host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == other, timeout=30)
        assert pane["outcome"] == "done", pane
        assert focus_events(host, stuck) == [] and focus_events(host, newest) == []

        assert host.stop(timeout=STOP_GUARD) == 0
        [stopped, _] = focus_events(host, stuck)
        assert stopped["outcome"] == "not_done" and "was stopped" in stopped["detail"], stopped
        assert focus_events(host, newest) == [], "a click still waiting at the end is dropped"
        assert not host.socket_path.exists()
        assert programs_on(hung.path) == [], "the stuck tmux client was ended"
    finally:
        hung.close()


def test_a_stopped_x_server_holds_up_no_other_click_nor_the_end(start_host, home, tmux_servers):
    screen = VirtualScreen()
    os.kill(screen.process.pid, signal.SIGSTOP)
    try:
        host = start_host(env={"DISPLAY": screen.display})
        # The agent names its X11 window; the display accepts and never answers.
        stuck = click(host, home, {"DISPLAY": screen.display, "WINDOWID": "4194305"})
        healthy = tmux_servers("healthy")
        other = click(host, home, tmux_env(healthy.socket, healthy.pane, healthy.pid))
        pane = host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == other, timeout=30)
        assert pane["outcome"] == "done", pane
        assert focus_events(host, stuck) == []

        assert host.stop(timeout=STOP_GUARD) == 0
        [stopped] = focus_events(host, stuck)
        assert stopped["outcome"] == "not_done" and stopped["detail"].startswith("x11: "), stopped
        assert not host.socket_path.exists()
    finally:
        os.kill(screen.process.pid, signal.SIGCONT)
        screen.close()
