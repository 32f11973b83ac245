"""sway 1.7 headless, mako as the notification server: a click on an agent's
notification (makoctl invoke) gives the focus to the agent's foot window,
found through sway's IPC, whichever window had it; with the agent in tmux,
to the foot window of the client that now shows the agent's pane."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from clicking import AGENT, PYTHON, RUNTIME, Host
from corvalane_testing import paths
from corvalane_testing.desktop import PrivateBus, stop, wait_until
from corvalane_testing.servers import MakoOnSway


class SwayWorld:
    """A private bus, headless sway with mako, a home, and the host in sway's session."""

    def __init__(self):
        self.bus = PrivateBus()
        self.processes = []
        self.sway = self.host = None
        self.home = Path(tempfile.mkdtemp(prefix="cv-sway-", dir="/tmp"))
        try:
            self.sway = MakoOnSway(self.bus)
            self.host = Host(self.env())
            assert self.host.event("listening")
        except BaseException:
            self.close()
            raise

    def env(self, **extra):
        return {**self.sway.env, "HOME": str(self.home), **extra}

    def agent_env(self, **extra):
        return self.env(CORVALANE_NOTIFICATION_RUNTIME=RUNTIME, CORVALANE_NOTIFY=paths.binary("corvalane-notify"),
                        **extra)

    def foot(self, title, command, env=None):
        process = subprocess.Popen(["foot", "--title", title, *command], env=env or self.env(), cwd=self.home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_until(lambda: any(window["name"] == title for window in self.sway.windows()), timeout=30,
                   what=f"the window {title}")
        return process

    def give_focus_to(self, title):
        self.sway.focus(title)
        wait_until(lambda: self.sway.focused() == title, timeout=10, what=f"{title} to have the focus")

    def click(self, word):
        """The agent's word, then a click on its notification; the host's notify event."""
        wait_until(word.exists, timeout=30, what="the agent's word")
        assert word.read_text() == "delivered"
        notify = self.host.event("notify", timeout=30)
        wait_until(lambda: self.sway.shown() == 1, timeout=10, what="mako to show the notification")
        self.sway.click()
        activate = self.host.event("activate", timeout=30)
        assert (activate["notification_id"], activate["outcome"]) == (notify["notification_id"], "delivered")
        return notify

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        if self.host is not None:
            assert self.host.stop() == 0
        if self.sway is not None:
            self.sway.stop()
        self.bus.close()
        shutil.rmtree(self.home, ignore_errors=True)


@pytest.fixture
def world():
    world = SwayWorld()
    yield world
    world.close()


def test_click_focuses_the_agents_foot_window(world):
    word, go = world.home / "agent-word", world.home / "agent-go"
    world.foot("agent-terminal", [PYTHON, AGENT, str(word)], world.agent_env(CORVALANE_AGENT_WAIT_FOR=str(go)))
    world.foot("other-terminal", ["sleep", "3600"])
    world.give_focus_to("other-terminal")

    go.touch()
    notify = world.click(word)
    assert "terminal foot" in notify["detail"], notify
    [window] = world.host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == notify["notification_id"])
    assert window["outcome"] == "done", window
    assert window["detail"].startswith("sway: focused container"), window
    wait_until(lambda: world.sway.focused() == "agent-terminal", timeout=10, what="the agent's window to be focused")


def test_click_on_an_agent_in_tmux_focuses_the_foot_window_showing_its_pane(world):
    socket = str(world.home / "tmux.sock")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, *args], check=True, capture_output=True, text=True,
                              env=world.env(TERM="xterm")).stdout.strip()

    # Session "work": window 1 idle, the agent in window 2; a foot window is a
    # client of the server looking at another session.
    word = world.home / "agent-word"
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep", "3600")
    agent_pane = tmux("new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:2", "-c", str(world.home),
                      *[f"-e{name}={value}" for name, value in world.agent_env().items()
                        if name.startswith("CORVALANE_")],
                      PYTHON, AGENT, str(word))
    tmux("new-session", "-d", "-s", "elsewhere", "sleep", "3600")
    try:
        world.foot("tmux-client", ["tmux", "-S", socket, "attach-session", "-t", "elsewhere"])
        world.foot("other-terminal", ["sleep", "3600"])
        world.give_focus_to("other-terminal")

        notify = world.click(word)
        assert "tmux pane " + agent_pane in notify["detail"], notify
        pane, window = world.host.wait_for(
            lambda e: e["event"] == "focus" and e["notification_id"] == notify["notification_id"], count=2)
        assert (pane["outcome"], window["outcome"]) == ("done", "done"), (pane, window)
        assert tmux("list-clients", "-F", "#{session_name} #{window_index} #{pane_id}") == f"work 2 {agent_pane}"
        # foot titles its window as tmux asks; tmux names the pane's program.
        focused = wait_until(lambda: world.sway.focused() not in (None, "other-terminal") and world.sway.focused(),
                             timeout=10, what="the tmux client's window to be focused")
        [client] = [w for w in world.sway.windows() if w["focused"]]
        assert client["pid"] == world.processes[0].pid, (focused, world.sway.windows())
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
