"""On X11 a click on an agent's notification selects the agent's tab in its
terminal, as the terminal itself reports, and activates the terminal's window."""
import pytest

import terminals
from clicking import ClickWorld
from corvalane_testing.desktop import wait_until


@pytest.fixture
def world():
    world = ClickWorld()
    world.start_window_manager()
    yield world
    world.close()


# A terminal with the agent in its second tab, and what the host learns at
# "notify" about that tab.
TABBED_TERMINALS = [
    pytest.param(terminals.KittyTabs, "kitty window", id="kitty"),
    pytest.param(terminals.KonsoleTabs, "konsole session", id="konsole"),
]


@pytest.mark.parametrize("tabbed_terminal, known_as", TABBED_TERMINALS)
def test_click_selects_the_agents_tab_and_activates_its_window(world, tabbed_terminal, known_as):
    word = world.home / "agent-word"
    terminal = tabbed_terminal(world, "agent-terminal", world.agent_command(word))
    notify = world.notified(word)
    assert f"{known_as} {terminal.agent}" in notify["detail"]

    terminal.select(terminal.first)
    wait_until(lambda: terminal.active() == terminal.first, timeout=10, what="the first tab to be active")
    other = world.focus_other_application()
    assert other != terminal.window

    world.click(notify["notification_id"])
    steps = world.focus_steps(notify["notification_id"], 2)
    assert [step["outcome"] for step in steps] == ["done", "done"], steps
    wait_until(lambda: terminal.active() == terminal.agent, timeout=10, what="the agent's tab to be active")
    wait_until(lambda: world.active_window() == terminal.window, timeout=10, what="the terminal's window to be active")
