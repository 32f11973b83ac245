"""A notification server slow to answer Notify, through the real host,
broker and agents: a notification the server shows after its agent heard
"failed" is closed again, so what stays on the server is exactly what the
agents heard was delivered."""
import collections
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from corvalane_testing import keeper, paths
from corvalane_testing.desktop import MockNotificationServer, PrivateBus, SlowNotificationServer, wait_until
from hosting import RUNTIME, run_notify

AGENTS = 30
EXIT_STATUS = {"delivered": 0, "failed": 1}
TITLE = re.compile(r"slow-(\d{4})")


@pytest.fixture
def bus():
    private = PrivateBus()
    yield private
    private.close()


@pytest.fixture
def session(start_host, bus):
    """Starts a host whose brokers show notifications on `bus` (its server
    already there); gives the host and the keeper's environment."""
    runtime_dir = tempfile.mkdtemp(prefix="corvalane-run-")
    env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir}

    def start():
        # Each agent's notification is to stay, not to replace the one before.
        host = start_host(broker=paths.binary("CorvalaneNotificationBroker"), args=["--no-replace"], env=env)
        host.wait_for(lambda e: e["event"] == "authorize", timeout=30)
        return host, env
    yield start
    bus.close()
    shutil.rmtree(runtime_dir, ignore_errors=True)


def test_a_notification_shown_after_its_agent_heard_failed_is_closed(session, bus, home):
    server = MockNotificationServer(bus)
    # Longer than the broker waits; it answers with id 1.
    server.slow_notify(2.6)
    host, keeper_env = session()
    assert run_notify(home, title="slow-0001") == ("failed", 1)
    wait_until(lambda: [args[0] for args in server.calls("CloseNotification")] == [1], timeout=30,
               what="the late notification to be closed")
    assert len(server.calls("Notify")) == 1
    assert keeper.held(keeper_env) == 0
    print("host's withdrawals:", [e.get("detail") for e in list(host.events) if e["event"] == "withdraw"])


def test_what_stays_on_a_slow_server_is_what_agents_heard_delivered(session, bus, home):
    server = SlowNotificationServer(bus, 2.0, 6.0)
    _, keeper_env = session()
    agent_env = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    agent_env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    agents = [subprocess.Popen([paths.binary("corvalane-notify"), "--title", f"slow-{n:04d}", "--summary", "slow"],
                               env=agent_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
              for n in range(AGENTS)]
    words = {}
    for n, agent in enumerate(agents):
        out, err = agent.communicate(timeout=60)
        lines = out.decode().splitlines()
        assert len(lines) == 1 and lines[0] in EXIT_STATUS, (n, out, err)
        assert (agent.returncode, err) == (EXIT_STATUS[lines[0]], b"")
        words[n] = lines[0]
    delivered = {n for n, word in words.items() if word == "delivered"}

    def on_screen():
        closed = set(server.closed())
        return {int(TITLE.search(summary).group(1)) for nid, (summary, _) in server.shown().items()
                if nid not in closed}

    # Once the server has answered every call, each notification shown for
    # an agent that did not hear "delivered" is closed.
    try:
        wait_until(lambda: server.waiting() == 0 and on_screen() == delivered, timeout=60,
                   what="what is on the server to be what was delivered")
    finally:
        print("agents heard:", dict(collections.Counter(words.values())), "shown:", len(server.shown()),
              "still on screen:", len(on_screen()))
    assert keeper.held(keeper_env) == len(delivered)
