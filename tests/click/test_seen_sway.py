"""Where the user looks, on sway headless (1.7 here, 1.10 in a Debian 13 root;
mako, foot): no banner while the agent's foot window has the focus; one
shown is withdrawn once the user focuses the agent's window (sway's window
events tell the host); per tmux pane in foot. A sway that stops answering
(SIGSTOP) holds nothing up: the notification is shown."""
import os
import signal

import pytest

from corvalane_testing.desktop import wait_until
from corvalane_testing.servers import BusCalls
from clicking import seen_per_tmux_pane
from test_click_sway import SwayWorld


@pytest.fixture
def world():
    world = SwayWorld()
    world.server_calls = BusCalls(world.bus, "org.freedesktop.Notifications")
    yield world
    world.server_calls.stop()
    world.close()


def test_no_banner_in_sight_and_withdrawn_on_arrival(world):
    command, env, word, go = world.agent("agent")
    world.foot("agent-terminal", command, env)
    world.foot("other-terminal", ["sleep", "3600"])
    world.give_focus_to("agent-terminal")

    notify = world.notified(word, go)
    assert "not shown: the user is looking at the agent's window" in notify["detail"], notify
    assert world.server_calls.arguments("Notify") == []

    # Another agent, notified while the other window has the focus; then the
    # user focuses its window.
    command, env, word, go = world.agent("second")
    world.foot("second-terminal", command, env)
    world.give_focus_to("other-terminal")
    notify = world.notified(word, go)
    assert "shown: another application's window has the focus" in notify["detail"], notify
    wait_until(lambda: world.sway.shown() == 1, timeout=10, what="mako to show it")
    world.give_focus_to("second-terminal")
    withdrawn = world.host.next_event("withdraw", timeout=30)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done"), withdrawn
    wait_until(lambda: world.sway.shown() == 0, timeout=10, what="the banner to go")
    assert len(world.server_calls.arguments("CloseNotification")) == 1


def test_a_stopped_compositor_holds_nothing_up(world):
    command, env, word, go = world.agent("agent")
    world.foot("agent-terminal", command, env)
    world.give_focus_to("agent-terminal")
    os.kill(world.sway.sway.pid, signal.SIGSTOP)
    try:
        notify = world.notified(word, go)
        assert notify["outcome"] == "delivered", notify
        assert "shown: " in notify["detail"] and "no answer in time" in notify["detail"], notify
        wait_until(lambda: len(world.server_calls.arguments("Notify")) == 1, timeout=10, what="the Notify call")
    finally:
        os.kill(world.sway.sway.pid, signal.SIGCONT)


def test_per_tmux_pane_in_foot(world):
    def open_client(command):
        world.foot("tmux-client", command)
        world.give_focus_to("tmux-client")

    seen_per_tmux_pane(world, open_client, lambda: len(world.server_calls.arguments("Notify")))
