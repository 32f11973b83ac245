"""Stand-in agents of every shape (agent_shapes.py), each typed in its own
interactive shell set up by the start-up line, inside tmux: the notification
names each agent and its folder, and each shell is an agent of its own."""
import shutil
import time

from agent_shapes import SHAPES, install_agents, run_shapes
from corvalane_testing import paths


def test_every_shape_names_its_agent_and_each_shell_is_an_agent(host, home):
    needed = {"tmux", "bash"} | {program for shape in SHAPES for program in shape.needs}
    missing = sorted(program for program in needed if not shutil.which(program))
    assert not missing, f"not installed: {missing} (scripts/install-dependencies test)"
    install_agents(home, paths.binary("corvalane-notify"), paths.binary("native-agent"))

    def arrived(shape, screen):
        deadline = time.monotonic() + 20
        while not any(entry["command"]["title"] == shape.name for entry in host.commands("present")):
            assert time.monotonic() < deadline, f"{shape.name}: no notification; its terminal: {screen()!r}"
            time.sleep(0.05)

    shapes = SHAPES
    run_shapes(home, shapes, {"HOME": str(home), "PATH": "/usr/bin:/bin", "TERM": "xterm"}, wait_each=arrived)

    presented = {entry["command"]["title"]: entry["command"] for entry in host.commands("present")}
    shown = {name: command["attribution"] for name, command in presented.items()}
    assert shown == {shape.name: shape.shown for shape in shapes}
    # One shell, one agent: every shell made its own identifier.
    runtimes = [command["native_group"] for command in presented.values()]
    assert len(set(runtimes)) == len(shapes)
    # Two agents in one folder are told apart.
    assert shown["python-script"] != shown["node-package"]
