"""Where the user looks, on GNOME Shell (43 here, 48 and 51 in Debian 13 and
unstable roots; Wayland, headless) with the window-focus extension: no
banner while the agent's foot window has the focus; one shown is withdrawn
once the user brings the agent's window forward (the extension's
FocusChanged signal tells the host); in GNOME Terminal per tab: its window's
title is its active tab's; per tmux pane in foot."""
import subprocess

import pytest

from clicking import PYTHON, seen_per_tmux_pane
from corvalane_testing.desktop import wait_until
from corvalane_testing.servers import BusCalls
from test_click_gnome import TERMINAL, GnomeWorld


@pytest.fixture
def world():
    world = GnomeWorld()
    world.server_calls = BusCalls(world.bus, "org.freedesktop.Notifications")
    yield world
    world.server_calls.stop()
    world.close()


def bring_forward(world, pid, path=""):
    """The user brings a window forward, as the shell's window switcher would."""
    subprocess.run(["busctl", "--user", "call", "org.gnome.Shell", "/org/corvalane/WindowFocus",
                    "org.corvalane.WindowFocus", "Activate", "uss", str(pid), "", path], env=world.env(), check=True,
                   capture_output=True, timeout=60)


def test_foot_in_sight_and_on_arrival(world):
    command, env, word, go = world.agent("foot")
    agent = world.start(["foot", "--title", "foot-agent", *command], env)
    agent_window = world.window_titled("foot-agent")
    world.open_last("foot-other", ["foot", "--title", "foot-other", "sleep", "3600"])
    bring_forward(world, agent.pid)
    wait_until(lambda: world.shell.focused() == agent_window, timeout=30, what="the agent's window to be focused")

    notify = world.notified(word, go)
    assert "not shown: the user is looking at the agent's window" in notify["detail"], notify
    assert world.server_calls.arguments("Notify") == []

    command, env, word, go = world.agent("second")
    second = world.start(["foot", "--title", "foot-second", *command], env)
    world.window_titled("foot-second")
    world.open_last("foot-last", ["foot", "--title", "foot-last", "sleep", "3600"])
    notify = world.notified(word, go)
    assert "shown: another application's window has the focus" in notify["detail"], notify
    wait_until(lambda: len(world.server_calls.arguments("Notify")) == 1, timeout=30, what="the Notify call")
    bring_forward(world, second.pid)
    withdrawn = world.host.next_event("withdraw", timeout=60)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done"), withdrawn
    wait_until(lambda: len(world.server_calls.arguments("CloseNotification")) == 1, timeout=30,
               what="the CloseNotification call")


def test_gnome_terminal_per_tab(world):
    command, env, word, go = world.agent("tab")
    opener = [PYTHON, "-c", "import subprocess, sys, time; subprocess.run(sys.argv[1:]); time.sleep(3600)",
              "gnome-terminal", "--tab", "--title", "agent-tab", "--", *command]
    world.start(["gnome-terminal", "--title", "first-tab", "--", *opener], env)
    world.window_titled("agent-tab")
    wait_until(lambda: list(world.terminal_tabs().values()) == [1], timeout=30, what="the agent's tab")
    [agent_path] = world.terminal_tabs()

    def show_tab(index):
        subprocess.run(["busctl", "--user", "call", TERMINAL, agent_path, "org.gtk.Actions", "SetState", "sva{sv}",
                        "active-tab", "i", str(index), "0"], env=world.env(), check=True, capture_output=True,
                       timeout=30)

    show_tab(0)
    window = world.window_titled("first-tab")
    server = world.bus.pid_of(TERMINAL)
    bring_forward(world, server, agent_path)
    wait_until(lambda: world.shell.focused() == window, timeout=30, what="the terminal's window to be focused")

    notify = world.notified(word, go)
    assert "shown: gnome-terminal: another tab is shown" in notify["detail"], notify
    show_tab(1)
    withdrawn = world.host.next_event("withdraw", timeout=60)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done"), withdrawn
    assert "gnome-terminal: the window shows the agent's tab" in withdrawn["detail"], withdrawn


def test_per_tmux_pane_in_foot(world):
    def open_client(command):
        world.open_last("tmux-client", ["foot", "--title", "tmux-client", *command])

    seen_per_tmux_pane(world, open_client, lambda: len(world.server_calls.arguments("Notify")))
