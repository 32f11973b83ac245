"""A session as a user meets it, with the real host, broker and keeper:
the setup check (and its bounds on peers that never answer), the reason for
a "failed", the host's presentation settings, and one notification per agent
on a real server."""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest

from corvalane_testing import frames, keeper as keeper_socket, paths
from corvalane_testing.desktop import NOTIFICATIONS, MockNotificationServer, PrivateBus, RealDesktop, wait_until
from corvalane_testing.hostprocess import HostProcess
from corvalane_testing.peers import FullBacklog, HungSocket

AGENTS = [base64.urlsafe_b64encode(bytes([n]) * 16).rstrip(b"=").decode() for n in (1, 2)]


def check(env, *extra, timeout=30):
    return subprocess.run([paths.binary("corvalane-host"), "--check", *extra], env=env, capture_output=True,
                          text=True, timeout=timeout)


def notify(env, runtime, title, summary="s"):
    done = subprocess.run([paths.binary("corvalane-notify"), "--title", title, "--summary", summary],
                          env=dict(env, CORVALANE_NOTIFICATION_RUNTIME=runtime), capture_output=True, text=True,
                          timeout=10)
    return done.stdout.strip()


def activate(home, notification_id):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(10)
        client.connect(str(paths.socket_path(home)))
        client.sendall(frames.encode({"version": 1, "operation": "activate", "notification_id": notification_id}))
        return frames.read_frame(client)["status"]


@pytest.fixture
def bus():
    bus = PrivateBus()
    home = Path(tempfile.mkdtemp(prefix="cv-", dir="/tmp"))
    bus.home = home
    yield bus
    bus.close()
    shutil.rmtree(home, ignore_errors=True)


@pytest.fixture
def dunst_host(bus):
    """dunst on Xvfb, and a host that has authorized: (desktop, env, host)."""
    desktop = RealDesktop(bus)
    env = bus.env(HOME=str(bus.home))
    host = HostProcess(env)
    try:
        assert host.next_event("authorize")["outcome"] == "delivered"
        yield desktop, env, host
        assert host.stop() == 0
    finally:
        host.stop()
        desktop.close()


def test_check_without_a_server_fails_and_names_it_then_passes_with_one(bus):
    env = bus.env(HOME=str(bus.home))
    done = check(env)
    assert done.returncode == 1, done.stdout
    assert "no notification server" in done.stdout
    assert "no host listens" in done.stdout

    server = MockNotificationServer(bus)
    host = HostProcess(env)
    try:
        assert host.next_event("authorize")["outcome"] == "delivered"
        done = check(env)
        assert done.returncode == 0, done.stdout
        assert "a host listens on" in done.stdout and "notification server" in done.stdout
        assert "PROBLEM" not in done.stdout
        # Its look at the socket is logged as what it was, not as an agent's
        # request too large to send.
        [probe] = host.wait_for(lambda event: event["event"] == "probe", 5)
        assert probe["detail"].startswith("corvalane-host pid ")
        assert not [event for event in host.output.items() if event["event"] == "abandoned"]
        # An agent's broken runtime is a problem the check names, with the fix:
        # the start-up line of the user's shell.
        done = check(dict(env, CORVALANE_NOTIFICATION_RUNTIME="not-an-id", SHELL="/usr/bin/zsh"))
        assert done.returncode == 1
        assert 'fix: unset it, and give every shell its own: add to ~/.zshrc: eval "$(corvalane-host ' \
               '--shell-init zsh)"' in done.stdout
    finally:
        assert host.stop() == 0
        server.stop()


def test_check_json_is_one_document_of_the_same_findings(bus):
    env = bus.env(HOME=str(bus.home))
    done = check(env, "--json")
    assert done.returncode == 1
    report = json.loads(done.stdout)
    assert (report["problems"], report["notifications_can_be_shown"]) == (2, False)
    problems = [finding for section in report["sections"] for finding in section["findings"]
                if finding["level"] == "problem"]
    assert any("no host listens" in finding["text"] and "systemctl --user" in finding["fix"] for finding in problems)
    server = MockNotificationServer(bus)
    host = HostProcess(env)
    try:
        assert host.next_event("authorize")["outcome"] == "delivered"
        done = check(env, "--json")
        assert done.returncode == 0, done.stdout
        report = json.loads(done.stdout)
        assert report["version"] and (report["problems"], report["notifications_can_be_shown"]) == (0, True)
        assert [section["name"] for section in report["sections"]][:3] == [
            "Host", "Session bus and notification server", "Notification keeper"]
        assert {finding["level"] for section in report["sections"] for finding in section["findings"]} <= {
            "ok", "note"}
        # The same findings as the text.
        text = check(env).stdout
        for section in report["sections"]:
            for finding in section["findings"]:
                assert finding["text"] in text
    finally:
        assert host.stop() == 0
        server.stop()


def test_a_failed_notify_is_logged_with_its_reason(bus):
    env = bus.env(HOME=str(bus.home))
    host = HostProcess(env)
    try:
        # No server at all: the start-up authorize says so too.
        assert "no notification server" in host.next_event("authorize")["detail"]
        assert notify(env, AGENTS[0], "nobody shows this") == "failed"
        event = host.next_event("notify")
        assert event["outcome"] == "failed" and "no notification server" in event["detail"], event

        server = MockNotificationServer(bus)
        server.fail_notify()
        assert notify(env, AGENTS[0], "refused") == "failed"
        event = host.next_event("notify")
        assert event["outcome"] == "failed", event
        assert "org.freedesktop.Notifications.Error.Refused" in event["detail"], event
        server.stop()
    finally:
        assert host.stop() == 0


def test_the_hosts_settings_reach_the_notify_call(bus):
    env = bus.env(HOME=str(bus.home))
    server = MockNotificationServer(bus)
    host = HostProcess(env, arguments=["--no-sound", "--urgency", "critical", "--expiry", "7"])
    try:
        assert host.next_event("authorize")["outcome"] == "delivered"
        assert notify(env, AGENTS[0], "settled") == "delivered"
        [call] = server.calls("Notify")
        hints, expiry = call[6], call[7]
        assert "sound-name" not in hints
        assert int(hints["urgency"]) == 2 and expiry == 7000
    finally:
        assert host.stop() == 0
        server.stop()


def test_each_agent_keeps_only_its_newest_notification_on_screen(bus, dunst_host):
    desktop, env, host = dunst_host
    ids = {}
    for runtime, title in [(AGENTS[0], "A waits for input"), (AGENTS[1], "B waits for input"),
                           (AGENTS[0], "A finished")]:
        assert notify(env, runtime, title) == "delivered"
        ids[title] = host.next_event("notify")["notification_id"]
    wait_until(lambda: keeper_socket.held(env) == 2, what="the keeper to hold one per agent")
    assert desktop.displayed() == 2
    # The replaced one can no longer be clicked; the newest can.
    assert activate(bus.home, ids["A waits for input"]) == "unavailable"
    assert activate(bus.home, ids["B waits for input"]) == "delivered"
    desktop.dunstctl("close-all")
    wait_until(lambda: json.loads(desktop.dunstctl("history"))["data"][0], what="dunst's history")
    shown = sorted(entry["summary"]["data"] for entry in json.loads(desktop.dunstctl("history"))["data"][0])
    assert shown == ["A finished", "B waits for input"]


def test_check_names_a_paused_server(dunst_host):
    desktop, env, host = dunst_host
    assert check(env).returncode == 0
    desktop.dunstctl("set-paused", "true")
    done = check(env)
    assert done.returncode == 1 and "paused" in done.stdout and "dunstctl set-paused false" in done.stdout


def test_check_test_waits_for_the_click(dunst_host):
    desktop, env, host = dunst_host
    # Outside any terminal, as from a script: no terminal variables, its parent gone.
    outside = {key: value for key, value in env.items() if key not in ("TMUX", "TMUX_PANE", "WINDOWID")}
    result = {}
    checking = threading.Thread(target=lambda: result.update(done=subprocess.run(
        ["setsid", "-f", paths.binary("corvalane-host"), "--check", "--test"], env=outside, capture_output=True,
        text=True, timeout=150)))
    checking.start()
    wait_until(lambda: desktop.displayed() == 1, what="the test notification")
    desktop.dunstctl("action", "0")
    checking.join(150)
    done = result["done"]
    assert "clicked" in done.stdout and "Notifications can be shown." in done.stdout, done.stdout
    # It says what it could not test.
    assert "this check runs in no terminal the host knows" in done.stdout
    assert "no terminal to bring forward: not tested" in done.stdout
    assert host.next_event("activate")["outcome"] == "delivered"
    # No terminal took the click, and none was to: the host's log says so
    # instead of a "missing" hand-over.
    yielded = host.next_event("activation_yielded", timeout=30)
    assert yielded["detail"].startswith("no hand-over, as expected: the click on the setup check's notification")


def test_a_notification_stays_clickable_across_a_restart_of_the_host(bus, dunst_host):
    desktop, env, first = dunst_host
    assert notify(env, AGENTS[0], "before the restart") == "delivered"
    presented = first.next_event("notify")["notification_id"]
    assert first.stop() == 0
    # The keeper does not go with the host.
    second = HostProcess(env)
    try:
        assert second.next_event("authorize")["outcome"] == "delivered"
        assert desktop.displayed() == 1
        desktop.dunstctl("action", "0")
        activate_event = second.next_event("activate")
        assert (activate_event["notification_id"], activate_event["outcome"]) == (presented, "delivered")
        assert "before this host started" in activate_event["detail"]
        # An id nobody showed is still refused.
        assert activate(bus.home, AGENTS[1]) == "unavailable"
    finally:
        assert second.stop() == 0


# The test's own bound on a hang; the check's bounds are its own.
HANG = 120


def check_names(env, silent):
    """--check, and --check --test, end with a problem that names the peer
    that did not answer."""
    for extra in ((), ("--test",)):
        done = check(env, *extra, timeout=HANG)
        assert done.returncode == 1, done.stdout
        assert silent in done.stdout, done.stdout


def test_check_ends_on_a_session_bus_that_never_speaks_and_names_it(bus):
    silent = HungSocket(bus.home / "bus")
    try:
        env = bus.env(HOME=str(bus.home), DBUS_SESSION_BUS_ADDRESS=f"unix:path={bus.home}/bus")
        check_names(env, f"the session bus at unix:path={bus.home}/bus did not answer")
    finally:
        silent.close()


def test_check_ends_on_a_stopped_bus_daemon_and_names_it(bus):
    env = bus.env(HOME=str(bus.home))
    os.kill(bus.pid, signal.SIGSTOP)
    try:
        check_names(env, f"the session bus at {bus.address} did not answer")
    finally:
        os.kill(bus.pid, signal.SIGCONT)


def test_check_ends_on_a_host_that_stopped_accepting_and_names_it(bus):
    """A host stopped with its backlog full: connecting would wait for ever."""
    socket_path = paths.socket_path(bus.home)
    socket_path.parent.mkdir(parents=True, mode=0o700)
    os.chmod(bus.home / "Library", 0o700)
    os.chmod(bus.home / "Library/Caches", 0o700)
    frozen = FullBacklog(socket_path)
    server = MockNotificationServer(bus)
    try:
        env = bus.env(HOME=str(bus.home))
        check_names(env, f"the host on {socket_path} does not accept connections")
    finally:
        frozen.close()
        server.stop()


def control_in(text):
    """The first character a terminal would take as a control: C0 but the
    line ends, DEL, C1, or a bidi control; None when there is none."""
    for character in text:
        point = ord(character)
        if (point < 0x20 and character != "\n") or 0x7f <= point <= 0x9f or 0x202a <= point <= 0x202e or \
                0x2066 <= point <= 0x2069:
            return character
    return None


def test_check_prints_what_the_server_says_as_text(bus):
    """A hostile server's name retitles the terminal and clears its screen
    when printed raw."""
    server = MockNotificationServer(bus)
    hostile = "dunst\x1b]0;owned\x07\x1b[2J\x1b[H\u009b31m\u202e"
    server.mock.AddMethod(NOTIFICATIONS, "GetServerInformation", "", "ssss",
                          f"ret = ({hostile!r}, {hostile!r} + ' vendor', '1.9', '1.2')")
    try:
        done = check(bus.env(HOME=str(bus.home)))
        assert control_in(done.stdout) is None, done.stdout
        assert "notification server dunst ]0;owned  [2J [H 31m 1.9 (dunst ]0;owned  [2J [H 31m vendor)" in \
            done.stdout, done.stdout
    finally:
        server.stop()
