"""Agents as people run them, end to end: a stand-in agent of every shape
(tests/host/agent_shapes.py), each typed in its own interactive shell set up
by the start-up line, in tmux, through the real host, broker and keeper to a
notification server (python3-dbusmock) on a private bus. Each notification
names its agent and folder; each shell is an agent of its own; an agent's
newer notification replaces its older one."""
import shutil
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "host"))
from agent_shapes import SHAPES, ShapeShells, install_agents  # noqa: E402
from corvalane_testing import keeper as keeper_socket, paths  # noqa: E402
from corvalane_testing.desktop import MockNotificationServer, PrivateBus, wait_until  # noqa: E402
from corvalane_testing.hostprocess import HostProcess  # noqa: E402


@pytest.fixture
def world():
    needed = {"tmux", "bash"} | {program for shape in SHAPES for program in shape.needs}
    missing = sorted(program for program in needed if not shutil.which(program))
    assert not missing, f"not installed: {missing} (scripts/install-dependencies test)"
    bus = PrivateBus()
    server = MockNotificationServer(bus)
    home = Path(tempfile.mkdtemp(prefix="cv-ag-", dir="/tmp"))
    env = bus.env(HOME=str(home))
    host = HostProcess(env, arguments=("--verbose",))
    shells = None
    try:
        assert host.next_event("authorize")["outcome"] == "delivered"
        install_agents(home, paths.binary("corvalane-notify"), paths.binary("native-agent"))
        shells = ShapeShells(home, {"HOME": str(home), "PATH": "/usr/bin:/bin", "TERM": "xterm"})
        yield server, env, host, shells
        assert host.stop() == 0
    finally:
        if shells is not None:
            shells.close()
        host.stop()
        server.stop()
        bus.close()
        shutil.rmtree(home, ignore_errors=True)


def delivered(host, shells, shape, attempts=3):
    """Types the shape's command until its notification is delivered: a loaded
    machine may honestly run out of the agent's time ("failed")."""
    seen = []
    for _ in range(attempts):
        count = len([e for e in host.output.items() if e["event"] == "notify" and e.get("title") == shape.name])
        shells.run(shape)
        deadline = time.monotonic() + 20
        while True:
            events = [e for e in host.output.items() if e["event"] == "notify" and e.get("title") == shape.name]
            if len(events) > count:
                break
            assert time.monotonic() < deadline, f"{shape.name}: no notify; its terminal: {shells.screen(shape)!r}"
            time.sleep(0.05)
        seen.append(events[-1])
        if events[-1]["outcome"] == "delivered":
            return events[-1]
        assert events[-1]["outcome"] == "failed", seen
    raise AssertionError(f"{shape.name}: never delivered: {seen}")


def test_every_agent_is_named_and_keeps_one_notification_of_its_own(world):
    server, env, host, shells = world
    for shape in SHAPES:
        delivered(host, shells, shape)
    # Each shell's agent holds one notification: none replaced another's.
    wait_until(lambda: keeper_socket.held(env) == len(SHAPES), what="the keeper to hold one per agent")
    calls = server.calls("Notify")
    # Title, and the body's last line: who and where.
    shown = {str(call[3]): str(call[4]).rsplit("\n", 1)[-1] for call in calls}
    assert {name: shown.get(name) for name in (shape.name for shape in SHAPES)} == \
        {shape.name: shape.shown for shape in SHAPES}
    # Two agents in one folder are told apart.
    assert shown["node-package"] == "some-agent in ~/project" and shown["python-script"] == "agent in ~/project"

    # The mock numbers notifications from 1. No agent's notification took the
    # place of another agent's.
    title_of = {index: str(call[3]) for index, call in enumerate(calls, start=1)}
    assert all(int(call[1]) == 0 or title_of[int(call[1])] == str(call[3]) for call in calls)

    # Their newer notifications take the place of their older ones.
    newest = {title: index for index, title in title_of.items()}
    for name in ("node-package", "python-script"):
        delivered(host, shells, next(shape for shape in SHAPES if shape.name == name))
    again = server.calls("Notify")[len(calls):]
    assert {str(call[3]): int(call[1]) for call in again} == {"node-package": newest["node-package"],
                                                             "python-script": newest["python-script"]}
    wait_until(lambda: keeper_socket.held(env) == len(SHAPES), what="still one per agent")
