"""On X11 a click on an agent's notification activates the agent's terminal
window, whichever application had the focus."""
import pytest

from corvalane_testing.desktop import wait_until

import terminals

# The agent notifies as its terminal opens, which may have the focus by then
# or a moment later: what these tests click must be shown, and stay.
pytestmark = pytest.mark.host_arguments("--when-seen", "show", "--no-withdraw-on-arrival")


# The agent's terminal, what the host learns of it at "notify", and the
# outcomes of its focus steps: xterm names its window; gnome-terminal's
# windows are known only by their server, and as installed (shell integration
# off) it offers nothing that selects a tab.
AGENT_TERMINALS = [
    pytest.param(terminals.xterm, "x11 window", ["done"], id="xterm"),
    pytest.param(terminals.gnome_terminal, "gnome-terminal screen", ["not_done", "done"], id="gnome-terminal"),
]


@pytest.mark.parametrize("start_agent_terminal, known_as, outcomes", AGENT_TERMINALS)
def test_click_activates_the_agents_terminal_over_another_application(x11_world, start_agent_terminal, known_as,
                                                                      outcomes):
    word = x11_world.home / "agent-word"
    terminals.xterm(x11_world, "first-terminal", ["sleep", "3600"], x11_world.env())
    start_agent_terminal(x11_world, "agent-terminal", x11_world.agent_command(word), x11_world.agent_env())
    first = x11_world.window_named("first-terminal")
    agent = x11_world.window_named("agent-terminal")
    notify = x11_world.notified(word)
    assert known_as in notify["detail"]

    other = x11_world.focus_other_application()
    assert len({first, agent, other}) == 3

    x11_world.click(notify["notification_id"])
    steps = x11_world.focus_steps(notify["notification_id"], len(outcomes))
    assert [step["outcome"] for step in steps] == outcomes, steps
    wait_until(lambda: x11_world.active_window() == agent, timeout=10, what="the agent's window to be active")
