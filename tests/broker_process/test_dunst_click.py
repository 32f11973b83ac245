"""The click path against a real notification server: dunst on Xvfb."""
import json

import pytest

from conftest import present_command, run_broker
from corvalane_testing import frames
from corvalane_testing.desktop import RealDesktop, wait_until
from corvalane_testing.testhost import ScriptedHost, reply_status


@pytest.fixture
def desktop(bus, keepers):
    real = RealDesktop(bus)
    keepers.exclude(real.dunst.pid)
    yield real
    real.close()


def history(desktop):
    entries = json.loads(desktop.dunstctl("history"))["data"][0]
    return [(entry["summary"]["data"], entry["body"]["data"]) for entry in entries]


def test_click_on_a_real_notification_reaches_host_and_terminal(desktop, terminal, keepers, home, tmp_path):
    command = present_command(title="Tests <finished>", visible_summary="3 & 4 passed\nsee the log")
    run = run_broker(frames.encode(command), desktop.bus.env(HOME=str(home)))
    assert run.stderr == b""
    assert run.status == "delivered"
    wait_until(lambda: desktop.displayed() == 1, what="dunst to show the notification")
    desktop.screenshot(tmp_path / "shown.png")
    [keeper] = keepers.current()

    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        desktop.dunstctl("action", "0")
        host.wait_for_requests(2)
        keepers.wait_settled()

    notification_id = command["notification_id"]
    assert [c.message for c in host.requests] == [
        {"version": 1, "operation": "activate", "notification_id": notification_id},
        {"version": 1, "operation": "activation_yielded", "notification_id": notification_id},
    ]
    # dunst sends no activation token: the hand-over carries empty platform data.
    assert terminal.activations() == [{}]
    # What dunst showed, read back from its history once the notification closed.
    wait_until(lambda: history(desktop), what="the notification in dunst's history")
    [(summary, body)] = history(desktop)
    assert summary == "Tests <finished>"
    assert body == "3 &amp; 4 passed\nsee the log\nAgent cnVudGlt"
