"""The broker started as a spare: before its command, with a channel to its
host on descriptor 3 on which it says it waits and is handed what the command
needs beyond its keys (the time to answer by, the terminal, the agent's
connection)."""
import json
import os
import socket
import struct
import subprocess
import time

import pytest

from conftest import present_command
from corvalane_testing import frames, paths
from corvalane_testing.desktop import MockTerminal, process_gone, wait_until
from corvalane_testing.testhost import ScriptedHost, reply_status


def monotonic_micros(seconds_from_now):
    """A time on the steady clock the broker shares with us, in microseconds."""
    return int((time.monotonic() + seconds_from_now) * 1_000_000)


class Spare:
    """The real broker, started as a host that keeps spares starts it."""

    def __init__(self, env):
        self.channel, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.process = subprocess.Popen([paths.binary("CorvalaneNotificationBroker")],
                                        env=dict(env, CORVALANE_HANDOVER="1", CORVALANE_HOST_CONFIRMS="1"),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        pass_fds=[3], preexec_fn=lambda: os.dup2(theirs.fileno(), 3))
        theirs.close()
        self.channel.settimeout(20)

    def wait_ready(self):
        assert self.channel.recv(16) == b"w"

    def hand(self, answer_by, terminal=None, agent=None, raw=None, **presentation):
        handed = {"answer_by": answer_by, "replace": False, "urgency": 1, "sound": True, "expire": -1}
        handed.update(presentation)
        if terminal is not None:
            handed["terminal"] = terminal
        message = raw if raw is not None else frames.encode(handed)
        self.channel.sendmsg([message], [] if agent is None else
                             [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("i", agent.fileno()))])

    def command(self, command):
        self.process.stdin.write(frames.encode(command))
        self.process.stdin.flush()

    def status(self):
        prefix = self.process.stdout.read(4)
        if not prefix:
            return None
        (length,) = struct.unpack(">I", prefix)
        return json.loads(self.process.stdout.read(length))["status"]

    def finish(self, host_says=b"yr"):
        """The host's last bytes, then the end of its input; the broker's exit status."""
        self.process.stdin.write(host_says)
        self.process.stdin.close()
        code = self.process.wait(timeout=20)
        assert self.process.stderr.read() == b""
        return code

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if not stream.closed:
                stream.close()
        self.channel.close()


@pytest.fixture
def spares():
    started = []

    def start(env):
        spare = Spare(env)
        started.append(spare)
        return spare
    yield start
    for spare in started:
        spare.close()


def test_a_spare_carries_out_what_it_is_handed_and_its_click_goes_to_the_named_terminal(bus, server, keepers, home,
                                                                                       spares):
    konsole = MockTerminal(bus, "org.kde.konsole", "/org/kde/konsole")
    keepers.exclude(konsole.process.pid)
    # A keeper already runs, as when a host serves: the spare connects to it while it waits.
    first = spares(bus.env(HOME=str(home)))
    first.wait_ready()
    first.hand(monotonic_micros(2))
    first.command(present_command(notification_id="Rmlyc3Qtbm90aWZpY2F0aW9u"))
    assert first.status() == "delivered"
    assert first.finish() == 0

    spare = spares(bus.env(HOME=str(home)))
    spare.wait_ready()
    spare.hand(monotonic_micros(2), terminal="org.kde.konsole")
    spare.command(present_command())
    assert spare.status() == "delivered"
    assert spare.finish() == 0
    assert keepers.held() == 2 and len(server.calls("Notify")) == 2
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        server.emit("ActionInvoked", "us", [2, "default"], destination=bus.names_of(next(iter(keepers.current())))[0])
        host.wait_for_requests(2)
        wait_until(konsole.activations, timeout=20, what="the click handed to the terminal")
    assert len(konsole.activations()) == 1
    konsole.process.terminate()
    konsole.process.wait(10)


def test_a_spare_shows_as_its_hand_over_says_not_as_its_environment_does(bus, server, keepers, spares):
    # Settings read again since the spare started are those of the command.
    spare = spares(bus.env(CORVALANE_URGENCY="0", CORVALANE_EXPIRE_MS="1000"))
    spare.wait_ready()
    spare.hand(monotonic_micros(2), urgency=2, sound=False, expire=5000)
    spare.command(present_command())
    assert spare.status() == "delivered"
    assert spare.finish() == 0
    [call] = server.calls("Notify")
    hints, timeout = dict(call[6]), call[7]
    assert (hints["urgency"], "sound-name" in hints, timeout) == (2, False, 5000)


def test_each_spare_keeps_to_the_time_it_is_handed(bus, server, keepers, spares):
    server.slow_notify(0.8)
    # Too little time for this server: the broker says "failed" itself, in
    # time for its host, instead of waiting its own limit out.
    hurried = spares(bus.env())
    hurried.wait_ready()
    hurried.hand(monotonic_micros(0.4))
    hurried.command(present_command(notification_id="SHVycmllZC1ub3RpZmljYXRpb24"))
    assert hurried.status() == "failed"
    assert hurried.finish(b"") == 0
    # What the server shows after the broker gave up is closed again.
    wait_until(lambda: len(server.calls("CloseNotification")) == 1, timeout=20, what="the late notification closed")

    patient = spares(bus.env())
    patient.wait_ready()
    patient.hand(monotonic_micros(2.5))
    patient.command(present_command())
    assert patient.status() == "delivered"
    assert patient.finish() == 0
    assert keepers.held() == 1


def test_a_host_gone_right_after_its_hand_over_still_has_its_agent_answered(bus, server, keepers, spares):
    # The host hands over and is killed before the broker has even read it:
    # its end of the channel is closed, what it sent is still there. Its
    # confirmation came, its "passed on" did not: the broker tells the agent.
    agent, handed = socket.socketpair()
    spare = spares(bus.env())
    spare.hand(monotonic_micros(2), agent=handed)
    handed.close()
    spare.channel.close()
    spare.command(present_command())
    assert spare.status() == "delivered"
    assert spare.finish(b"y") == 0
    agent.settimeout(10)
    heard = b""
    while chunk := agent.recv(64):
        heard += chunk
    agent.close()
    assert frames.decode(heard) == frames.status("delivered")
    assert keepers.held() == 1


@pytest.mark.parametrize("raw", [
    None,
    b"not a frame",
    frames.encode({"answer_by": "soon"}),
    frames.encode({"answer_by": 1, "replace": False, "urgency": 1, "sound": True, "expire": -1,
                   "command": "present"}),
    frames.encode({"answer_by": monotonic_micros(3600), "replace": False, "urgency": 1, "sound": True,
                   "expire": -1}),
    frames.encode({"answer_by": monotonic_micros(2)}),
], ids=["let-go", "no-frame", "time-as-text", "unknown-key", "an-hour-away", "no-presentation"])
def test_a_spare_given_no_hand_over_ends_at_once_and_says_nothing(bus, server, keepers, spares, raw):
    spare = spares(bus.env())
    spare.wait_ready()
    if raw is None:
        spare.channel.close()
    else:
        spare.hand(0, raw=raw)
    # No cold-launch wait: a bound on a hang, well under its ten seconds.
    assert spare.process.wait(timeout=5) == 0
    assert spare.process.stdout.read() == b""
    assert spare.process.stderr.read() == b""
    assert server.calls("Notify") == []
    assert process_gone(spare.process.pid)
