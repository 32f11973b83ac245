"""The broker binary against a notification server on a private session bus."""
import json
import os
import socket
import struct
import subprocess
import time

import pytest

from conftest import no_bus_env, present_command, run_broker
from corvalane_testing import frames, paths
from corvalane_testing.desktop import MockNotificationServer, NOTIFICATIONS_PATH

AUTHORIZE = frames.encode({"version": 1, "operation": "authorize"})


def present(bus, **overrides):
    return run_broker(frames.encode(present_command(**overrides)), bus.env())


@pytest.mark.parametrize("title, visible_summary, attribution, summary_sent, body_sent", [
    ("  Build <finished>  ", "Tests & lints:\n\tall passed", "Agent cnVudGlt",
     "  Build <finished>  ", "Tests &amp; lints:\n\tall passed\nAgent cnVudGlt"),
    # Noncharacters pass the broker's check (they are neither control nor
    # format characters), but no D-Bus string may hold them.
    ("x\ufffe y", "a\uffff\ufdd0 b\U0010ffff", "Agent \U0001fffe",
     "x\ufffd y", "a\ufffd\ufffd b\ufffd\nAgent \ufffd"),
], ids=["markup-escaped", "noncharacters-replaced"])
def test_accepted_request_is_one_exact_notify_call(bus, server, keepers, title, visible_summary, attribution,
                                                   summary_sent, body_sent):
    run = present(bus, title=title, visible_summary=visible_summary, attribution=attribution)
    assert run.stderr == b""
    assert run.status == "delivered"

    [call] = server.calls("Notify")
    app_name, replaces_id, icon, summary, body, actions, hints, timeout = call
    assert (app_name, replaces_id, icon, timeout) == ("Corvalane", 0, "org.corvalane.Notifications", -1)
    assert summary == summary_sent
    assert body == body_sent
    assert list(actions) == ["default", "Open"]
    # Started without the host's settings: normal urgency, the sound, the server's expiry.
    assert dict(hints) == {"sound-name": "message-new-instant", "urgency": 1,
                           "desktop-entry": "org.corvalane.Notifications",
                           "x-corvalane-thread": "cnVudGltZS1pZGVudGlmaWVyLTAx"}
    # The session's keeper stays behind to hold the notification; the broker is gone.
    assert len(keepers.current()) == 1
    assert keepers.held() == 1


def test_body_is_plain_text_for_a_server_without_markup(bus, keepers):
    server = MockNotificationServer(bus, capabilities="actions body")
    keepers.exclude(server.process.pid)
    run = present(bus, visible_summary="a < b && c > d")
    assert run.status == "delivered"
    [call] = server.calls("Notify")
    assert call[4] == "a < b && c > d\nAgent cnVudGlt"
    server.emit("NotificationClosed", "uu", [1, 2])
    keepers.wait_settled()


def test_same_native_group_gives_the_same_thread_hint(bus, server, keepers):
    assert present(bus, notification_id="AAAAAAAAAAAAAAAAAAAAAA").status == "delivered"
    assert present(bus, notification_id="BBBBBBBBBBBBBBBBBBBBBA").status == "delivered"
    first, second = server.calls("Notify")
    assert first[6]["x-corvalane-thread"] == second[6]["x-corvalane-thread"] == "cnVudGltZS1pZGVudGlmaWVyLTAx"


@pytest.mark.parametrize("field, value", [
    ("notification_id", "AAAAAAAAAAAAAAAAAAAAAB"),  # spare bits set
    ("notification_id", 12),
    ("native_group", "short"),
    ("title", "x" * 121),
    ("title", "two\nlines"),
    ("title", "   "),
    ("visible_summary", "x" * 501),
    ("visible_summary", "windows line\r\nend"),
    ("visible_summary", "joiner\u200dinside"),
    ("attribution", "x" * 241),
    ("attribution", "tab\there"),
    ("attribution", None),
])
def test_refused_field_fails_without_reaching_the_server(bus, server, keepers, field, value):
    run = present(bus, **{field: value})
    assert run.stderr == b""
    assert run.status == "failed"
    assert server.calls("Notify") == []
    assert keepers.current() == set()


def test_limits_are_inclusive(bus, server, keepers):
    run = present(bus, title="t" * 120, visible_summary=("s" * 99 + "\n") * 5, attribution="a" * 240)
    assert run.status == "delivered"
    [call] = server.calls("Notify")
    assert call[3] == "t" * 120


def test_server_error_on_notify_is_failed(bus, server, keepers):
    server.fail_notify()
    run = present(bus)
    assert run.stderr == b""
    assert run.status == "failed"
    assert len(server.calls("Notify")) == 1
    assert keepers.held() == 0


def test_a_server_slow_to_answer_notify_is_still_delivered(bus, server, keepers):
    # Longer than one server call may take, within what the broker waits for.
    server.slow_notify(1.0)
    run = present(bus)
    assert run.stderr == b""
    assert run.status == "delivered"
    assert len(keepers.current()) == 1
    assert keepers.held() == 1


def test_no_server_on_the_bus_is_failed(bus, keepers):
    run = present(bus)
    assert run.status == "failed"
    assert keepers.held() == 0


def test_no_session_bus_is_failed(tmp_path):
    run = run_broker(frames.encode(present_command()), no_bus_env(tmp_path))
    assert run.stderr == b""
    assert run.status == "failed"


def test_authorize_with_a_server_is_delivered(bus, server):
    run = run_broker(AUTHORIZE, bus.env())
    assert run.stderr == b""
    assert run.status == "delivered"
    assert len(server.calls("GetServerInformation")) == 1


def test_authorize_without_a_server_is_unavailable(bus):
    run = run_broker(AUTHORIZE, bus.env())
    assert run.stderr == b""
    assert run.status == "unavailable"


def test_authorize_without_a_session_bus_is_unavailable(tmp_path):
    run = run_broker(AUTHORIZE, no_bus_env(tmp_path))
    assert run.stderr == b""
    assert run.status == "unavailable"


@pytest.mark.parametrize("host_says, agent_hears, stands", [
    (b"yr", None, True),
    (b"y", frames.status("delivered"), True),
    (b"", None, False),
], ids=["confirmed-and-passed-on", "confirmed-then-host-gone", "host-gone-first"])
def test_the_host_s_last_bytes_decide_the_notification_and_the_agent_s_word(bus, server, keepers, host_says,
                                                                            agent_hears, stands):
    # The broker as the host runs it, with the agent's connection. The host
    # writes its bytes after the broker's "delivered" and closes the input, as
    # it does when it ends or is killed: a confirmation it did not follow with
    # "passed on" is finished by the broker, so the agent hears the word the
    # notification's fate says.
    agent, handed = socket.socketpair()
    env = bus.env(CORVALANE_HOST_CONFIRMS="1", CORVALANE_AGENT_REPLY="1")
    broker = subprocess.Popen([paths.binary("CorvalaneNotificationBroker")], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=[3],
                              preexec_fn=lambda: os.dup2(handed.fileno(), 3))
    handed.close()
    broker.stdin.write(frames.encode(present_command()))
    broker.stdin.flush()
    (length,) = struct.unpack(">I", broker.stdout.read(4))
    assert json.loads(broker.stdout.read(length)) == frames.status("delivered")
    broker.stdin.write(host_says)
    broker.stdin.close()
    assert broker.wait(timeout=20) == 0
    assert broker.stderr.read() == b""
    agent.settimeout(10)
    heard = b""
    while chunk := agent.recv(64):
        heard += chunk
    agent.close()
    assert (frames.decode(heard) if heard else None) == agent_hears
    [call] = server.calls("Notify")
    if stands:
        assert keepers.held() == 1 and server.calls("CloseNotification") == []
    else:
        keepers.wait_settled()
        assert len(server.calls("CloseNotification")) == 1


def test_a_present_loads_no_bus_library_and_an_authorize_does(bus, server, keepers):
    # A "present" only talks to the keeper; the bus library and the six it
    # needs are loaded by the programs that use the bus. The loader's own
    # record of what it opened says which.
    assert present(bus).status == "delivered"  # the keeper now runs, with its own stderr

    def loaded(stdin):
        done = subprocess.run([paths.binary("CorvalaneNotificationBroker")], input=stdin,
                              env=bus.env(LD_DEBUG="files"), capture_output=True, timeout=20)
        return frames.decode(done.stdout)["status"], b"libsystemd.so" in done.stderr

    assert loaded(frames.encode(present_command(notification_id="U2Vjb25kLW5vdGlmaWNhdGlv"))) == ("delivered",
                                                                                                   False)
    assert loaded(AUTHORIZE) == ("delivered", True)


def steady_microseconds(offset_seconds=0.0):
    """A time on the steady clock every process shares, as the host writes
    CORVALANE_ANSWER_BY."""
    return str(int((time.clock_gettime(time.CLOCK_MONOTONIC) + offset_seconds) * 1_000_000))


# CORVALANE_ANSWER_BY -> the word of a "present" against a server that answers.
ANSWER_BY = [
    (lambda: "9223372036854775807", "delivered"),   # beyond any clock: taken as no time at all
    (lambda: "9223372036854776", "delivered"),      # its nanoseconds overflow
    (lambda: steady_microseconds(3600), "delivered"),  # an hour away: no host waits that long
    (lambda: "-5", "delivered"),
    (lambda: "12abc", "delivered"),
    (lambda: steady_microseconds(-1), "failed"),    # already past: the broker gives up at once
    (lambda: steady_microseconds(10), "delivered"),
]


@pytest.mark.parametrize("answer_by, word", ANSWER_BY,
                         ids=["int64-max", "nanoseconds-overflow", "an-hour", "negative", "not-a-number", "past",
                              "in-ten-seconds"])
def test_the_answer_by_time_is_taken_only_within_its_range(bus, server, answer_by, word):
    run = run_broker(frames.encode(present_command()), bus.env(CORVALANE_ANSWER_BY=answer_by()))
    assert run.stderr == b""
    assert run.status == word


def test_a_full_blocking_pipe_as_the_agents_descriptor_holds_the_broker_no_longer_than_its_time(bus, server,
                                                                                                 keepers):
    """Started by hand with a pipe nobody reads as its agent's connection: the
    host confirmed and died before passing the word on, so the broker writes
    it there, without waiting for room."""
    read_end, write_end = os.pipe()
    # Filled: another byte would wait for a reader.
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 65536)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    env = bus.env(CORVALANE_HOST_CONFIRMS="1", CORVALANE_AGENT_REPLY="1",
                  CORVALANE_ANSWER_BY=steady_microseconds(10))
    broker = subprocess.Popen([paths.binary("CorvalaneNotificationBroker")], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=[3],
                              preexec_fn=lambda: os.dup2(write_end, 3))
    os.close(write_end)
    try:
        broker.stdin.write(frames.encode(present_command()))
        broker.stdin.flush()
        (length,) = struct.unpack(">I", broker.stdout.read(4))
        assert json.loads(broker.stdout.read(length)) == frames.status("delivered")
        broker.stdin.write(b"y")
        broker.stdin.close()
        # The hang guard: the broker's own time is ten seconds.
        assert broker.wait(timeout=60) == 0
        assert broker.stderr.read() == b""
    finally:
        if broker.poll() is None:
            broker.kill()
            broker.wait()
        os.close(read_end)
