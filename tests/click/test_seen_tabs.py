"""Where the user looks, per tab, on X11: with the agent in the second tab of
kitty, Konsole or GNOME Terminal (shell integration on), its window focused
but the first tab shown, a notification is shown; once the user selects the
agent's tab (the window is retitled, the terminal tells its tab is shown) it
is withdrawn; a notification sent while the agent's tab is shown is not
shown at all."""
import pytest

import terminals
from corvalane_testing.desktop import wait_until

TABBED_TERMINALS = [
    pytest.param(terminals.KittyTabs, "kitty window", id="kitty"),
    pytest.param(terminals.KonsoleTabs, "konsole session", id="konsole"),
    pytest.param(terminals.GnomeTerminalTabs, "gnome-terminal", id="gnome-terminal"),
]


def focus(world, window):
    world.xdotool("windowactivate", "--sync", str(window))
    wait_until(lambda: world.active_window() == window, timeout=10, what=f"window {window} to be active")


@pytest.mark.parametrize("tabbed_terminal, told_by", TABBED_TERMINALS)
def test_per_tab(x11_world, tabbed_terminal, told_by):
    world = x11_world
    go = world.home / "agent-go"
    agent_env = world.agent_env
    world.agent_env = lambda: {**agent_env(), "CORVALANE_AGENT_WAIT_FOR": str(go)}
    word = world.home / "agent-word"
    terminal = tabbed_terminal(world, "agent-terminal", world.agent_command(word))
    terminal.select(terminal.first)
    wait_until(lambda: terminal.active() == terminal.first, timeout=10, what="the first tab to be shown")
    focus(world, terminal.window)

    # Its window has the focus, another of its tabs is shown: shown.
    go.touch()
    notify = world.notified(word)
    world.host.next_event("notify")
    assert "shown: " in notify["detail"] and "not shown" not in notify["detail"], notify
    assert told_by in notify["detail"], notify
    wait_until(lambda: world.desktop.displayed() == 1, what="the banner")

    # The user selects the agent's tab in that window.
    terminal.select(terminal.agent)
    withdrawn = world.host.next_event("withdraw", timeout=60)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done"), withdrawn
    wait_until(lambda: world.desktop.displayed() == 0, what="the banner to go")

    # In the agent's tab: its next one is not shown.
    (world.home / "agent-go.2").touch()
    again = world.home / "agent-word.2"
    wait_until(again.exists, timeout=30, what="the agent's second word")
    assert again.read_text() == "delivered"
    notify = world.host.next_event("notify", timeout=30)
    assert "not shown: the user is looking at the agent's tab" in notify["detail"], notify
    assert world.desktop.displayed() == 0
