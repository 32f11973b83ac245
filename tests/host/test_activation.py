""""activate": accepted for notifications this host presented, "unavailable"
for any other identifier. "activation_yielded" is a report, always taken."""
import pytest

from corvalane_testing import frames
from hosting import RUNTIME, activation_message, request, run_notify

OPERATIONS = ["activate", "activation_yielded"]


@pytest.fixture
def presented(host, home):
    assert run_notify(home) == ("delivered", 0)
    (entry,) = host.commands("present")
    return entry["command"]["notification_id"]


def test_a_click_on_a_presented_notification_is_accepted_and_reported(host, presented):
    for operation in OPERATIONS:
        assert request(host.socket_path, activation_message(operation, presented)) == frames.status("delivered")
    activate, yielded = (host.wait_for(lambda e, op=op: e["event"] == op) for op in OPERATIONS)
    for event in (activate, yielded):
        assert event["notification_id"] == presented
        assert event["runtime"] == RUNTIME[:8]
        assert event["outcome"] == "delivered"


@pytest.mark.parametrize("operation, answer", [("activate", "unavailable"), ("activation_yielded", "delivered")])
@pytest.mark.parametrize(
    "notification_id",
    ["A" * 22, "AAAAAAAAAAAAAAAAAAAAAB", "", "not an identifier\nforged line"],
    ids=["unknown", "non-canonical", "empty", "text"],
)
def test_any_other_identifier(host, presented, operation, answer, notification_id):
    reply = request(host.socket_path, activation_message(operation, notification_id))
    assert reply == frames.status(answer)
    event = host.wait_for(lambda e: e["event"] == operation)
    assert event["outcome"] == answer
    assert event["detail"] == "not a notification of this host"
    # Only real identifiers are echoed into the log.
    assert event["notification_id"] == (notification_id if notification_id == "A" * 22 else None)


def test_a_notification_the_broker_refused_cannot_be_activated(start_host, home):
    host = start_host(reply="failed")
    assert run_notify(home) == ("failed", 1)
    (entry,) = host.commands("present")
    reply = request(host.socket_path, activation_message("activate", entry["command"]["notification_id"]))
    assert reply == frames.status("unavailable")


def test_a_restarted_host_has_forgotten_earlier_notifications(start_host, host, presented):
    assert host.stop() == 0
    successor = start_host()
    reply = request(successor.socket_path, activation_message("activate", presented))
    assert reply == frames.status("unavailable")
