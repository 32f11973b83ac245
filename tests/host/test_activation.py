""""activate": accepted for notifications this host presented, "unavailable"
for any other identifier. "activation_yielded" is a report, always taken."""
import os
import subprocess

import pytest

from corvalane_testing import frames, keeper, paths
from hosting import RUNTIME, activation_message, request, run_agents, run_notify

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


def run_detached(command, env):
    """`command` with no ancestry to speak of: started by setsid -f, its parent
    gone, as a service or a script outside any terminal starts one."""
    done = subprocess.run(["setsid", "-f", *command], env=env, capture_output=True, text=True, timeout=30)
    return done.stdout


def test_a_click_without_a_hand_over_is_missing_only_where_a_terminal_was_expected(host, home):
    clean = {key: value for key, value in os.environ.items()
             if key not in ("TMUX", "TMUX_PANE", "WINDOWID", "DISPLAY", "WAYLAND_DISPLAY")}
    env = dict(clean, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    notify = [paths.binary("corvalane-notify"), "--title", "t", "--summary", "s"]
    # An agent in no terminal, and one in an X11 window (WINDOWID) that never
    # reports (the setup check's own: tests/e2e/test_session.py).
    assert run_detached(notify, env) == "delivered\n"
    # Another agent: its notification does not replace the first one's.
    other = dict(env, WINDOWID="4194317", CORVALANE_NOTIFICATION_RUNTIME="T3RoZXJBZ2VudFJ1bnRpbWU")
    assert run_detached(notify, other) == "delivered\n"
    presented = host.wait_for(lambda e: e["event"] == "notify" and e["outcome"] == "delivered", count=2)
    for event in presented:
        assert request(host.socket_path, activation_message("activate", event["notification_id"])) == \
            frames.status("delivered")
    # Nothing reports the hand-over: after its wait, each says what that means.
    yielded = {e["notification_id"]: e["detail"] for e in host.wait_for(
        lambda e: e["event"] == "activation_yielded", timeout=30, count=2)}
    no_terminal, window = (yielded[event["notification_id"]] for event in presented)
    assert no_terminal.startswith("no hand-over, as expected: the notification's sender runs in no terminal")
    assert window.startswith("missing: the broker handed the click to no terminal")


def stalled_diagnosis_keeper(env):
    """A keeper that answers at once whether it holds a notification, and
    takes every question why it refused one without ever answering: each keeps
    the host's diagnosis waiting for its limit."""

    def respond(request):
        if request.get("query") == "holds":
            return keeper.GREETING + frames.encode({"holds": True})
        return None

    return keeper.StandIn(env, respond)


def test_a_click_is_not_kept_waiting_behind_the_diagnosis_of_failures(start_host, home):
    # Beside the home: short enough for a socket's path.
    runtime = home.parent / "run"
    runtime.mkdir(mode=0o700)
    # No bus answers there: a diagnosis asks the keeper, then finds no server.
    env = {"XDG_RUNTIME_DIR": str(runtime), "DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime}/no-bus"}
    stalled = stalled_diagnosis_keeper(env)
    try:
        host = start_host(reply="failed", env=env)
        failures = 4
        assert run_agents(home, failures) == [("failed", 1)] * failures
        def asked(query):
            return lambda requests: any(r.get("query") == query for r in requests)

        # Each failure without a reason is diagnosed in turn, a second or more each.
        assert stalled.wait_for(asked("refusal"))
        # A notification presented before this host started, which the keeper still holds.
        reply = request(host.socket_path, activation_message("activate", "A" * 22), timeout=30)
        assert reply == frames.status("delivered")
        assert stalled.wait_for(asked("holds"))
        questions = [r.get("query") for r in stalled.requests]
        refusals_first = questions[: questions.index("holds")].count("refusal")
        assert refusals_first < failures, f"the click's question came after every diagnosis: {questions}"
    finally:
        stalled.close()
