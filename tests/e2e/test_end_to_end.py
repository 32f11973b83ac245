"""The whole path with every real part: corvalane-notify, the reference host,
the broker and its keeper, dunst on Xvfb, and a stand-in terminal."""
import base64
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from corvalane_testing import keeper as keeper_socket, paths
from corvalane_testing.desktop import (MockNotificationServer, MockTerminal, PrivateBus, RealDesktop, process_gone,
                                       wait_until)

RUNTIME = base64.urlsafe_b64encode(bytes(range(16))).rstrip(b"=").decode()


class Host:
    """corvalane-host with --json; its events are read as they come."""

    def __init__(self, env):
        self.process = subprocess.Popen([paths.binary("corvalane-host"), "--json"], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def next_event(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                event = self.events.get(timeout=0.1)
            except queue.Empty:
                continue
            if event["event"] == name:
                return event
        raise TimeoutError(f"no {name} event from the host")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(10)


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

    host = Host(env)
    assert host.next_event("authorize")["outcome"] == "delivered"

    notify = subprocess.run([paths.binary("corvalane-notify"), "--title", "Deploy <staging> done",
                             "--summary", "3 services & 2 jobs updated\nno errors"],
                            env=dict(env, CORVALANE_NOTIFICATION_RUNTIME=RUNTIME), capture_output=True, text=True,
                            timeout=10)
    assert (notify.stdout, notify.stderr, notify.returncode) == ("delivered\n", "", 0)
    presented = host.next_event("notify")
    assert presented["outcome"] == "delivered"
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
    assert shown["body"]["data"].endswith("\n3 services &amp; 2 jobs updated\nno errors")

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
    host = Host(bus.env(HOME=str(home)))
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

    notify = subprocess.run([paths.binary("corvalane-notify"), "--title", "x\ufffe y",
                             "--summary", "\uffff\ufdd0 end\U0010ffff"],
                            env=bus.env(HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME),
                            capture_output=True, text=True, timeout=10)
    assert (notify.stdout, notify.stderr, notify.returncode) == ("delivered\n", "", 0)
    assert host.next_event("notify")["outcome"] == "delivered"
    [call] = server.calls("Notify")
    assert call[3] == "x\ufffd y"
    assert call[4] == f"Agent {RUNTIME[:8]}\n\ufffd\ufffd end\ufffd"

    server.emit("NotificationClosed", "uu", [1, 3])
    wait_until(lambda: keeper_socket.held(bus.env(HOME=str(home))) == 0, what="the keeper to let go")
    assert host.stop() == 0
    assert host.process.stderr.read() == ""
