"""The whole path with every real part: corvalane-notify, the reference host,
the broker and its keeper, dunst on Xvfb, and a stand-in terminal."""
import base64
import json
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from corvalane_testing import keeper as keeper_socket, paths
from corvalane_testing.desktop import (MockNotificationServer, MockTerminal, PrivateBus, RealDesktop, process_gone,
                                       wait_until)
from corvalane_testing.hostprocess import HostProcess

RUNTIME = base64.urlsafe_b64encode(bytes(range(16))).rstrip(b"=").decode()


def notify_until_delivered(host, env, *arguments, attempts=3):
    """Runs the real agent until it prints "delivered", and returns the host's
    "notify" event for that request. A loaded machine may honestly run out of
    the agent's time budget ("failed", and the host withdraws what came late);
    any other outcome, or a failure the host does not log as such, fails."""
    seen = []
    for _ in range(attempts):
        notify = subprocess.run([paths.binary("corvalane-notify"), *arguments], env=env, capture_output=True,
                                text=True, timeout=10)
        event = host.next_event("notify")
        seen.append(((notify.stdout, notify.stderr, notify.returncode), event))
        if (notify.stdout, notify.stderr, notify.returncode) == ("delivered\n", "", 0):
            assert event["outcome"] == "delivered", seen
            return event
        assert (notify.stdout, notify.stderr, notify.returncode) == ("failed\n", "", 1), seen
    pytest.fail(f"never delivered in {attempts} attempts: {seen}")


@pytest.fixture
def world():
    bus = PrivateBus()
    desktop = RealDesktop(bus)
    terminal = MockTerminal(bus)
    home = Path(tempfile.mkdtemp(prefix="cv-", dir="/tmp"))
    yield bus, desktop, terminal, home
    desktop.close()
    bus.close()
    shutil.rmtree(home, ignore_errors=True)


def test_notification_shown_clicked_and_handed_to_the_terminal(world):
    bus, desktop, terminal, home = world
    env = bus.env(HOME=str(home))
    fixtures = {desktop.dunst.pid, terminal.process.pid}

    host = HostProcess(env)
    assert host.next_event("authorize")["outcome"] == "delivered"

    presented = notify_until_delivered(host, dict(env, CORVALANE_NOTIFICATION_RUNTIME=RUNTIME),
                                       "--title", "Deploy <staging> done",
                                       "--summary", "3 services & 2 jobs updated\nno errors")
    notification_id = presented["notification_id"]

    wait_until(lambda: desktop.displayed() == 1, what="dunst to show the notification")
    [keeper] = bus.client_pids(fixtures)

    desktop.dunstctl("action", "0")
    activate = host.next_event("activate")
    yielded = host.next_event("activation_yielded")
    assert (activate["notification_id"], activate["outcome"]) == (notification_id, "delivered")
    assert (yielded["notification_id"], yielded["outcome"]) == (notification_id, "delivered")
    assert terminal.activations() == [{}]

    # What dunst showed, from its history once the click closed the notification.
    wait_until(lambda: json.loads(desktop.dunstctl("history"))["data"][0], what="dunst's history")
    [shown] = json.loads(desktop.dunstctl("history"))["data"][0]
    assert shown["summary"]["data"] == "Deploy <staging> done"
    assert shown["body"]["data"].startswith("3 services &amp; 2 jobs updated\nno errors\n")

    # The session's keeper has let go of the handled notification and stays
    # for the next one until it has been idle for a while.
    wait_until(lambda: keeper_socket.held(env) == 0 and not keeper_socket.responders(keeper),
               what="the keeper to hold nothing")
    assert host.stop() == 0
    assert host.process.stderr.read() == ""
    assert not (home / paths.SOCKET_RELATIVE_PATH).exists()
    assert bus.client_pids(fixtures) == {keeper}
    bus.close()
    wait_until(lambda: process_gone(keeper), what="the keeper to end with its bus")


@pytest.fixture
def mock_world():
    bus = PrivateBus()
    server = MockNotificationServer(bus)
    home = Path(tempfile.mkdtemp(prefix="cv-", dir="/tmp"))
    host = HostProcess(bus.env(HOME=str(home)))
    yield bus, server, home, host
    if host.process.poll() is None:
        host.process.kill()
        host.process.wait(10)
    server.stop()
    bus.close()
    shutil.rmtree(home, ignore_errors=True)


def test_noncharacters_show_as_replacement_characters(mock_world):
    """Text the host accepts is shown: the D-Bus string rule never turns it into "failed"."""
    bus, server, home, host = mock_world
    assert host.next_event("authorize")["outcome"] == "delivered"

    notify_until_delivered(host, bus.env(HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME),
                           "--title", "x\ufffe y", "--summary", "\uffff\ufdd0 end\U0010ffff")
    calls = server.calls("Notify")
    call = calls[-1]
    assert call[3] == "x\ufffd y"
    message, attribution = call[4].split("\n")
    assert message == "\ufffd\ufffd end\ufffd" and attribution.strip()

    # The mock numbers notifications from 1; earlier attempts were withdrawn.
    server.emit("NotificationClosed", "uu", [len(calls), 3])
    wait_until(lambda: keeper_socket.held(bus.env(HOME=str(home))) == 0, what="the keeper to let go")
    assert host.stop() == 0
    assert host.process.stderr.read() == ""
