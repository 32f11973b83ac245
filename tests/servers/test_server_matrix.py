"""Every real notification server in the matrix, with the real host, broker
and agent tool: the text shown is right, a click comes back to the host as
"activate" and "activation_yielded", and closing a notification ends what
held it."""
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from corvalane_testing import paths
from corvalane_testing.desktop import MockTerminal, PrivateBus, wait_until
from corvalane_testing.holders import Holders
from corvalane_testing.hostprocess import HostProcess
from corvalane_testing.servers import SERVERS

RUNTIME = "cnVudGltZS1pZGVudGlmaWVyLTAx"
TITLE = "Deploy <staging> done"
SUMMARY = "3 services & 2 jobs updated\nno errors"
# Every server in the matrix reads the body as markup.
SHOWN_SUMMARY_LINES = ["3 services &amp; 2 jobs updated", "no errors"]


@pytest.fixture(params=sorted(SERVERS))
def world(request):
    bus = PrivateBus()
    home = Path(tempfile.mkdtemp(prefix="cv-", dir="/tmp"))
    server = None
    try:
        server = SERVERS[request.param](bus)
        terminal = MockTerminal(bus)
        yield bus, server, terminal, home
    finally:
        if server is not None:
            server.stop()
        bus.close()
        shutil.rmtree(home, ignore_errors=True)


def notify(env, title, summary):
    done = subprocess.run([paths.binary("corvalane-notify"), "--title", title, "--summary", summary],
                          env=dict(env, CORVALANE_NOTIFICATION_RUNTIME=RUNTIME), capture_output=True, text=True,
                          timeout=10)
    assert (done.stdout, done.stderr, done.returncode) == ("delivered\n", "", 0)


def test_shown_clicked_and_closed(world, tmp_path):
    bus, server, terminal, home = world
    env = bus.env(HOME=str(home))
    holders = Holders(bus, exclude=server.pids | {terminal.process.pid})
    host = HostProcess(env)
    try:
        assert host.next_event("authorize")["outcome"] == "delivered"

        notify(env, TITLE, SUMMARY)
        notification_id = host.next_event("notify")["notification_id"]
        wait_until(lambda: server.shown() == 1, timeout=30, what=f"{server.name} to show the notification")
        [(summary, body)] = server.texts()
        assert summary == TITLE
        # The message first, the attribution as its last line.
        *message, attribution = body.split("\n")
        assert message == SHOWN_SUMMARY_LINES and attribution.strip()
        server.screenshot(tmp_path / f"{server.name}-shown.png")
        [keeper] = holders.current()

        server.click()
        activate = host.next_event("activate")
        yielded = host.next_event("activation_yielded")
        assert (activate["notification_id"], activate["outcome"]) == (notification_id, "delivered")
        assert (yielded["notification_id"], yielded["outcome"]) == (notification_id, "delivered")
        assert terminal.activations() == [{}]
        holders.wait_released({keeper})
        wait_until(lambda: server.shown() == 0, timeout=30, what=f"{server.name} to take the clicked notification down")

        notify(env, "Second", "closed unread")
        host.next_event("notify")
        wait_until(lambda: server.shown() == 1, timeout=30, what=f"{server.name} to show the second notification")
        [keeper] = holders.current()
        server.close()
        holders.wait_released({keeper})
        assert terminal.activations() == [{}]
        assert host.stop() == 0
        assert host.process.stderr.read() == ""
    finally:
        host.stop()
