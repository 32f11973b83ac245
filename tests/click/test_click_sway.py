"""sway headless (1.7 here, 1.10 in a Debian 13 root), mako as the notification server: a click on an agent's
notification (makoctl invoke) gives the focus to the agent's foot window,
found through sway's IPC, whichever window had it; with the agent in tmux,
to the foot window of the client that now shows the agent's pane."""
import subprocess

import pytest

from clicking import DesktopWorld
from corvalane_testing.desktop import wait_until
from corvalane_testing.servers import MakoOnSway


class SwayWorld(DesktopWorld):
    """Headless sway with mako; the host gets its environment (SWAYSOCK)."""
    prefix = "cv-sway-"
    sway = None

    def start_desktop(self):
        self.sway = MakoOnSway(self.bus)

    def desktop_env(self):
        return self.sway.env

    def stop_desktop(self):
        if self.sway is not None:
            self.sway.stop()

    def click_notification(self):
        wait_until(lambda: self.sway.shown() == 1, timeout=10, what="mako to show the notification")
        self.sway.click()

    def foot(self, title, command, env=None):
        process = self.start(["foot", "--title", title, *command], env)
        wait_until(lambda: any(window["name"] == title for window in self.sway.windows()), timeout=30,
                   what=f"the window {title}")
        return process

    def shown_body(self):
        """The body of the one notification mako shows."""
        [(_, body)] = self.sway.texts()
        return body

    def give_focus_to(self, title):
        self.sway.focus(title)
        wait_until(lambda: self.sway.focused() == title, timeout=10, what=f"{title} to have the focus")


@pytest.fixture
def world():
    world = SwayWorld()
    yield world
    world.close()


def test_click_focuses_the_agents_foot_window(world):
    command, env, word, go = world.agent("agent")
    world.foot("agent-terminal", command, env)
    second_command, second_env, second_word, second_go = world.agent("second")
    world.foot("second-agent", second_command, second_env)
    world.foot("other-terminal", ["sleep", "3600"])
    world.give_focus_to("other-terminal")

    go.touch()
    wait_until(lambda: world.sway.shown() == 1, timeout=30, what="mako to show the notification")
    # The agent's own name (its script's) and where, not its interpreter's.
    assert world.shown_body().endswith("\nagent in ~"), world.shown_body()
    notify = world.click(word)
    assert "terminal foot" in notify["detail"], notify
    [window] = world.focus_steps(notify["notification_id"], 1)
    assert window["outcome"] == "done", window
    assert window["detail"].startswith("sway: focused container"), window
    wait_until(lambda: world.sway.focused() == "agent-terminal", timeout=10, what="the agent's window to be focused")

    # Another agent's notification, clicked right after.
    second_go.touch()
    notify = world.click(second_word)
    [window] = world.focus_steps(notify["notification_id"], 1)
    assert window["outcome"] == "done", window
    wait_until(lambda: world.sway.focused() == "second-agent", timeout=10, what="the second agent's window to be focused")


def test_click_on_an_agent_in_tmux_focuses_the_foot_window_showing_its_pane(world):
    socket = str(world.home / "tmux.sock")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, *args], check=True, capture_output=True, text=True,
                              env=world.env(TERM="xterm")).stdout.strip()

    # Session "work": window 1 idle, the agent in window 2; a foot window is a
    # client of the server looking at another session.
    command, env, word, go = world.agent("agent")
    go.touch()
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep", "3600")
    agent_pane = tmux("new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:2", "-c", str(world.home),
                      *[f"-e{name}={value}" for name, value in env.items() if name.startswith("CORVALANE_")],
                      *command)
    tmux("new-session", "-d", "-s", "elsewhere", "sleep", "3600")
    try:
        client = world.foot("tmux-client", ["tmux", "-S", socket, "attach-session", "-t", "elsewhere"])
        world.foot("other-terminal", ["sleep", "3600"])
        world.give_focus_to("other-terminal")

        notify = world.click(word)
        assert "tmux pane " + agent_pane in notify["detail"], notify
        pane, window = world.focus_steps(notify["notification_id"], 2)
        assert (pane["outcome"], window["outcome"]) == ("done", "done"), (pane, window)
        assert tmux("list-clients", "-F", "#{session_name} #{window_index} #{pane_id}") == f"work 2 {agent_pane}"
        # The client's terminal is the window focused now.
        wait_until(lambda: [w["pid"] for w in world.sway.windows() if w["focused"]] == [client.pid], timeout=10,
                   what="the tmux client's foot window to be focused")
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
