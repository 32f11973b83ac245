"""A click on the notification of an agent in a tmux pane shows that pane:
its session on the attached client, its window, the pane itself."""
import os
import subprocess

import pytest

from clicking import ClickWorld
from corvalane_testing.desktop import wait_until


@pytest.fixture
def world():
    world = ClickWorld()
    yield world
    world.close()


def test_click_selects_the_agents_session_window_and_pane(world):
    socket = str(world.home / "tmux.sock")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, *args], check=True, capture_output=True, text=True,
                              env=world.env(TERM="xterm")).stdout.strip()

    # Session "work": window 1 idle; window 2 split, the agent in its second pane.
    config = world.home / "tmux.conf"
    config.write_text("set -g base-index 1\n")
    tmux("-f", str(config), "new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep", "3600")
    tmux("new-window", "-d", "-t", "work:2", "sleep", "3600")
    word = world.home / "agent-word"
    agent_pane = tmux("split-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:2", "-c", str(world.home),
                      *[f"-e{name}={value}" for name, value in world.agent_env().items()
                        if name.startswith("CORVALANE_")],
                      *world.agent_command(word))
    other_pane = tmux("display-message", "-p", "-t", "work:2.0", "#{pane_id}")
    assert agent_pane != other_pane
    tmux("select-window", "-t", "work:1")
    # A client, on a terminal of its own, looking at another session.
    tmux("new-session", "-d", "-s", "elsewhere", "sleep", "3600")
    primary, secondary = os.openpty()
    client = world.start(["tmux", "-S", socket, "attach-session", "-t", "elsewhere"], stdin=secondary,
                         stdout=secondary, stderr=secondary, env=world.env(TERM="xterm"))
    os.close(secondary)
    wait_until(lambda: tmux("list-clients", "-F", "#{session_name}") == "elsewhere", what="the client to attach")

    try:
        notify = world.notified(word)
        assert "tmux pane " + agent_pane in notify["detail"]
        world.click(notify["notification_id"])
        [step, _window] = world.focus_steps(notify["notification_id"], 2)
        assert step["outcome"] == "done", step

        assert tmux("list-clients", "-F", "#{session_name}") == "work"
        assert tmux("display-message", "-p", "-t", "work", "#{window_index}") == "2"
        assert tmux("display-message", "-p", "-t", "work:2", "#{pane_id}") == agent_pane
        # Who and where, instead of an opaque runtime label.
        assert world.shown_body().endswith("\nagent in ~")
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
        client.wait(10)
        os.close(primary)
