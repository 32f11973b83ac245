import os
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from corvalane_testing import frames, keeper, paths
from corvalane_testing.desktop import (MockNotificationServer, MockTerminal, PrivateBus, process_gone,
                                       wait_until)


@pytest.fixture
def bus():
    private = PrivateBus()
    yield private
    private.close()


@pytest.fixture
def server(bus, keepers):
    """The mock notification server. At the end every notification it holds is
    closed, and the keeper must let go of each."""
    mock = MockNotificationServer(bus)
    keepers.exclude(mock.process.pid)
    yield mock
    if mock.process.poll() is not None or not bus.connected():
        return  # the test took the server or the bus away itself
    for notification_id in range(1, len(mock.calls("Notify")) + 1):
        mock.emit("NotificationClosed", "uu", [notification_id, 3])
    keepers.wait_settled()


@pytest.fixture
def terminal(bus, keepers):
    mock = MockTerminal(bus)
    keepers.exclude(mock.process.pid)
    return mock


@pytest.fixture
def home():
    # Short, so the socket path fits a socket address.
    with tempfile.TemporaryDirectory(prefix="cv-", dir="/tmp") as directory:
        home = Path(directory)
        (home / "Library/Caches/Corvalane").mkdir(parents=True, mode=0o700)
        yield home


class BrokerRun:
    def __init__(self, stdout: bytes, stderr: bytes, returncode: int, seconds: float):
        self.stdout, self.stderr, self.returncode, self.seconds = stdout, stderr, returncode, seconds

    @property
    def status(self):
        """The one status word written, or None when nothing was written."""
        if not self.stdout:
            return None
        reply = frames.decode(self.stdout)
        assert set(reply) == {"version", "status"} and reply["version"] == 1
        return reply["status"]


def no_bus_env(tmp_path, home=None):
    """An environment with no session bus to find."""
    env = dict(os.environ)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["XDG_RUNTIME_DIR"] = str(tmp_path / "no-runtime-dir")
    if home is not None:
        env["HOME"] = str(home)
    return env


def run_broker(stdin: bytes, env, timeout=20) -> BrokerRun:
    started = time.monotonic()
    done = subprocess.run([paths.binary("CorvalaneNotificationBroker")], input=stdin, env=env,
                          capture_output=True, timeout=timeout)
    return BrokerRun(done.stdout, done.stderr, done.returncode, time.monotonic() - started)


def present_command(**overrides):
    command = {
        "version": 1,
        "operation": "present",
        "notification_id": "Q29ydmFsYW5lLW5vdGlmaWNhdGlvbg",
        "native_group": "cnVudGltZS1pZGVudGlmaWVyLTAx",
        "title": "Build finished",
        "visible_summary": "All 42 tests passed.",
        "attribution": "Agent cnVudGlt",
    }
    command.update(overrides)
    return command


@pytest.fixture
def keepers(bus):
    """The session keeper of this test's bus and the brokers it starts for
    clicks; at the end, the keeper must end with the bus."""
    mocks = set()

    class Keepers:
        def exclude(self, *pids):
            mocks.update(pids)

        def current(self):
            return {pid for pid in bus.client_pids(mocks) if not process_gone(pid) and keeper.mode_of(pid) == "keeper"}

        def responders(self):
            return set().union(*(keeper.responders(pid) for pid in self.current()))

        def held(self):
            return keeper.held(bus.env())

        def wait_gone(self, pids, timeout=10):
            wait_until(lambda: all(process_gone(pid) for pid in pids), timeout, what=f"processes {pids} to end")

        def wait_settled(self, timeout=10):
            """Until every click's broker has ended and the keeper holds nothing."""
            wait_until(lambda: not self.responders() and self.held() in (0, None), timeout,
                       what="the keeper to hold nothing")

    yield Keepers()
    left = Keepers().current() if bus.connected() else set()
    bus.close()
    wait_until(lambda: all(process_gone(pid) for pid in left), 10, what=f"keepers {left} to end with their bus")
