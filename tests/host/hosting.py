"""Running corvalane-host with the broker stand-in, and clients that talk to it."""
import json
import os
import resource
import signal
import socket
import struct
import subprocess
import threading
from pathlib import Path

from corvalane_testing import frames, paths
from corvalane_testing.desktop import children, process_gone
from corvalane_testing.hostprocess import OutputLines

RUNTIME = "AbCdEfGhIjKlMnOpQrStUw"
STARTUP_TIMEOUT = 5


class RunningHost:
    """corvalane-host in --json mode; its event lines are collected as they come."""

    def __init__(self, home: Path, reply="delivered", env=None, args=(), broker=None, descriptor_limit=None):
        self.home = Path(home)
        self.record = self.home / "broker-record.jsonl"
        self.spare_record = self.home / "spare-record.jsonl"
        environment = dict(os.environ)
        environment.update(
            HOME=str(self.home),
            HOST_TEST_BROKER_RECORD=str(self.record),
            HOST_TEST_BROKER_SPARE_RECORD=str(self.spare_record),
            HOST_TEST_BROKER_REPLY=reply,
        )
        environment.update(env or {})
        self.process = subprocess.Popen(
            [paths.binary("corvalane-host"), "--broker", broker or paths.binary("host-test-broker"), "--json", *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment,
            preexec_fn=None if descriptor_limit is None else lambda: resource.setrlimit(
                resource.RLIMIT_NOFILE, (descriptor_limit, descriptor_limit)),
        )
        self.output = OutputLines(self.process.stdout)

    @property
    def events(self):
        return self.output.items()

    @property
    def socket_path(self) -> Path:
        return paths.socket_path(self.home)

    @property
    def pid(self) -> int:
        return self.process.pid

    def wait_for(self, predicate, timeout=5.0, count=1):
        """The first `count` events matching `predicate`, waiting for them to appear."""
        found = self.output.wait_for(predicate, timeout, count)
        if found is None:
            ended = self.process.poll()
            why = f"host exited {ended}: {self.stderr()!r}" if ended is not None else "host still runs"
            raise AssertionError(f"no such event ({why}); events so far: {self.events}")
        return found if count > 1 else found[0]

    def events_named(self, name):
        return self.output.items(lambda event: event["event"] == name)

    def wait_listening(self):
        return self.wait_for(lambda event: event["event"] == "listening", STARTUP_TIMEOUT)

    def commands(self, operation=None):
        """The command frames the broker stand-ins received, in arrival order."""
        if not self.record.exists():
            return []
        entries = [json.loads(line) for line in self.record.read_text().splitlines()]
        return [e for e in entries if operation is None or e["command"].get("operation") == operation]

    def spare_events(self):
        """What the stand-ins started as spares reported: (pid, event) pairs,
        in order; events are "waiting", "handed" and "let go"."""
        if not self.spare_record.exists():
            return []
        return [(e["pid"], e["event"]) for e in map(json.loads, self.spare_record.read_text().splitlines())]

    def waiting_spares(self):
        """Spares that said they wait and were neither handed a command nor let go, and still run."""
        events = self.spare_events()
        waiting = [pid for pid, event in events if event == "waiting"]
        done = {pid for pid, event in events if event != "waiting"}
        return [pid for pid in waiting if pid not in done and not process_gone(pid)]

    def stop(self, signal_number=signal.SIGTERM, timeout=5):
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        code = self.process.wait(timeout)
        self.output.join(timeout)
        return code

    def stderr(self):
        return self.process.stderr.read().decode()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def connect(socket_path, timeout=5.0):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(timeout)
    client.connect(str(socket_path))
    return client


def read_reply(client):
    """The one status frame the host answers, or None when it closed without one."""
    header = b""
    while len(header) < 4:
        chunk = client.recv(4 - len(header))
        if not chunk:
            assert header == b"", f"the host closed inside a frame header: {header!r}"
            return None
        header += chunk
    (length,) = struct.unpack(">I", header)
    assert 1 <= length <= frames.MAXIMUM_FRAME_BYTES
    return json.loads(frames.read_exact(client, length))


def exchange(socket_path, data: bytes, timeout=5.0):
    """Sends raw bytes and returns (reply, closed_after): the host's status
    message or None, and whether it closed the connection right after."""
    with connect(socket_path, timeout) as client:
        client.sendall(data)
        reply = read_reply(client)
        try:
            closed_after = client.recv(1) == b""
        except ConnectionResetError:
            # Closed with some of our bytes unread (after an early refusal).
            closed_after = True
        return reply, closed_after


def request(socket_path, message, timeout=5.0):
    reply, closed_after = exchange(socket_path, frames.encode(message), timeout)
    assert closed_after, "the host did not close after its one reply"
    return reply


def notify_message(runtime=RUNTIME, title="Build finished", summary="All tests passed"):
    return {"version": 1, "operation": "notify", "runtime_id": runtime, "title": title, "summary": summary}


def activation_message(operation, notification_id):
    return {"version": 1, "operation": operation, "notification_id": notification_id}


def run_notify(home, title="Build finished", summary="All tests passed", runtime=RUNTIME, user=None, cwd=None,
               env=None):
    """corvalane-notify as an agent runs it: (printed word, exit status)."""
    environment = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=runtime, **(env or {}))
    command = [paths.binary("corvalane-notify"), "--title", title, "--summary", summary]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    done = subprocess.run(command, env=environment, capture_output=True, timeout=10, cwd=cwd)
    return done.stdout.decode().strip(), done.returncode


def run_agents(home, count):
    """`count` agents at once, titled n0, n1, ...: their (word, exit status)s."""
    results = []
    agents = [threading.Thread(target=lambda n=n: results.append(run_notify(home, title=f"n{n}"))) for n in range(count)]
    for thread in agents:
        thread.start()
    for thread in agents:
        thread.join()
    return results


def zombie_children(pid):
    """Children of `pid` that have exited but were not reaped."""
    return [child for child, state in children(pid) if state == "Z"]


def pidfds(pid):
    """The process descriptors (pidfds) that process `pid` holds open."""
    held = []
    for entry in Path(f"/proc/{pid}/fd").iterdir():
        try:
            if os.readlink(entry) == "anon_inode:[pidfd]":
                held.append(int(entry.name))
        except OSError:
            pass
    return held


def pidfd_pids(pid):
    """The processes that process `pid` holds process descriptors of."""
    held = []
    for descriptor in pidfds(pid):
        try:
            info = Path(f"/proc/{pid}/fdinfo/{descriptor}").read_text()
        except OSError:
            continue
        for line in info.splitlines():
            if line.startswith("Pid:"):
                held.append(int(line.split()[1]))
    return held


def unreaped_brokers(host):
    """What of its brokers the host still holds or has not reaped: zombies,
    and process descriptors of any but the spares it keeps waiting."""
    waiting = set(host.waiting_spares())
    return zombie_children(host.pid), [held for held in pidfd_pids(host.pid) if held not in waiting]


def process_exists(pid):
    return not process_gone(pid)


def is_stand_in_of(pid, host):
    """True while `pid` is a live broker stand-in started by `host` (checked
    through its environment, so a reused pid is never mistaken for one)."""
    if not process_exists(pid):
        return False
    try:
        environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return False
    return f"HOST_TEST_BROKER_RECORD={host.record}".encode() in environment
