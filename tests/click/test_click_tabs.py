"""On X11 a click on an agent's notification selects the agent's tab in its
terminal, as the terminal itself reports, and activates the terminal's window."""
import pytest

import terminals
from corvalane_testing.desktop import wait_until

# The agent notifies as its terminal opens, which may have the focus by then
# or a moment later: what these tests click must be shown, and stay.
pytestmark = pytest.mark.host_arguments("--when-seen", "show", "--no-withdraw-on-arrival")


# A terminal with the agent in its second tab, what the host learns at
# "notify" about that tab, and the outcomes of the tab and window steps. With
# two gnome-terminal windows the window step takes the one titled as the
# agent's tab, which the terminal's search provider names.
TABBED_TERMINALS = [
    pytest.param(terminals.KittyTabs, lambda tab: f"kitty window {tab}", ["done", "done"], id="kitty"),
    pytest.param(terminals.KonsoleTabs, lambda tab: f"konsole session {tab}", ["done", "done"], id="konsole"),
    pytest.param(terminals.GnomeTerminalTabs, lambda tab: "gnome-terminal screen", ["done", "done"],
                 id="gnome-terminal"),
]


@pytest.mark.parametrize("tabbed_terminal, known_as, outcomes", TABBED_TERMINALS)
def test_click_selects_the_agents_tab_and_activates_its_window(x11_world, tabbed_terminal, known_as, outcomes):
    word = x11_world.home / "agent-word"
    terminal = tabbed_terminal(x11_world, "agent-terminal", x11_world.agent_command(word))
    notify = x11_world.notified(word)
    assert known_as(terminal.agent) in notify["detail"]

    terminal.select(terminal.first)
    wait_until(lambda: terminal.active() == terminal.first, timeout=10, what="the first tab to be active")
    other = x11_world.focus_other_application()
    assert other != terminal.window

    x11_world.click(notify["notification_id"])
    steps = x11_world.focus_steps(notify["notification_id"], len(outcomes))
    assert [step["outcome"] for step in steps] == outcomes, steps
    wait_until(lambda: terminal.active() == terminal.agent, timeout=10, what="the agent's tab to be active")
    wait_until(lambda: x11_world.active_window() == terminal.window, timeout=10,
               what="the terminal's window to be active")
