"""On X11 a click on an agent's notification activates the agent's terminal
window, whichever application had the focus."""
import subprocess

import pytest

from clicking import ClickWorld
from corvalane_testing.desktop import wait_until


@pytest.fixture
def world():
    world = ClickWorld()
    world.start(["openbox"], env=world.env())
    # Windows mapped before the window manager runs are managed late: wait for it.
    wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=world.env(),
                                                     capture_output=True, text=True).stdout,
               timeout=20, what="openbox to manage the screen")
    yield world
    world.close()


def xdotool(world, *args):
    done = subprocess.run(["xdotool", *args], env=world.env(), capture_output=True, text=True, timeout=10)
    return done.stdout.strip() if done.returncode == 0 else ""


def window_named(world, name):
    return int(wait_until(lambda: xdotool(world, "search", "--name", f"^{name}$"), timeout=20,
                          what=f"the window {name}").split()[0])


def active_window(world):
    text = xdotool(world, "getactivewindow")
    return int(text) if text else None


def test_click_activates_the_agents_xterm_over_another_application(world):
    word = world.home / "agent-word"
    world.start(["xterm", "-T", "first-terminal", "-e", "sleep", "3600"], env=world.env(), cwd=world.home)
    world.start(["xterm", "-T", "agent-terminal", "-e", *world.agent_command(word)], env=world.agent_env(),
                cwd=world.home)
    first = window_named(world, "first-terminal")
    agent = window_named(world, "agent-terminal")
    notify = world.notified(word)
    assert "x11 window" in notify["detail"]

    world.start(["xmessage", "-name", "other-application", "-title", "other-application", "Something else"],
                env=world.env())
    other = window_named(world, "other-application")
    wait_until(lambda: xdotool(world, "windowactivate", "--sync", str(other)) is not None
               and active_window(world) == other, timeout=10, what="the other application to have the focus")
    assert len({first, agent, other}) == 3

    world.click(notify["notification_id"])
    [step] = world.focus_steps(notify["notification_id"], 1)
    assert step["outcome"] == "done", step
    wait_until(lambda: active_window(world) == agent, timeout=10, what="the agent's window to be active")
