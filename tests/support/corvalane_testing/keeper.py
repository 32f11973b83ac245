"""The session's notification keeper as a test sees it from outside: its
socket, how many notifications it holds, its processes."""
import os
import socket
import threading
from pathlib import Path

from . import frames
from .desktop import children

GREETING = b"g"
TERMINAL_ENVIRONMENT = "CORVALANE_TERMINAL_APPLICATION"


def _bus_key(address: str) -> str:
    value = 14695981039346656037
    for byte in address.encode():
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return f"{value:016x}"


def socket_path(env) -> Path:
    """Where the keeper of the bus in `env` listens (the first directory the
    keeper accepts; tests run without XDG_RUNTIME_DIR or with a private one)."""
    address = env.get("DBUS_SESSION_BUS_ADDRESS") or f"unix:path={env['XDG_RUNTIME_DIR']}/bus"
    runtime = env.get("XDG_RUNTIME_DIR")
    directory = Path(runtime) / "corvalane" if runtime else Path(f"/tmp/corvalane-{os.geteuid()}")
    return directory / f"keeper-{_bus_key(address)}.sock"


def held(env, timeout=5.0):
    """How many notifications the keeper holds; None when no keeper answers."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(timeout)
            sock.connect(os.fsencode(socket_path(env)))
            sock.sendall(frames.encode({"query": "held"}))
            if frames.read_exact(sock, 1) != GREETING:
                return None
            return frames.read_frame(sock)["held"]
    except (OSError, EOFError, ValueError):
        return None


def mode_of(pid) -> str:
    """The mode argument a broker process runs in: "keeper", "response", or ""."""
    try:
        arguments = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return ""
    if b"--notification-keeper" in arguments:
        return "keeper"
    if b"--notification-response" in arguments:
        return "response"
    return ""


def responders(keeper_pid):
    """The brokers a keeper has started for clicks and that still run."""
    return {child for child, state in children(keeper_pid) if state != "Z" and mode_of(child) == "response"}


def hand(env, notification, timeout=5.0):
    """Plays a broker's part for one notification (a dict of the request's
    fields without "bus"); returns the keeper's answer, acknowledged when shown."""
    address = env.get("DBUS_SESSION_BUS_ADDRESS") or f"unix:path={env['XDG_RUNTIME_DIR']}/bus"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(os.fsencode(socket_path(env)))
        sock.sendall(frames.encode(dict(notification, bus=address)))
        if frames.read_exact(sock, 1) != GREETING:
            return None
        answer = frames.read_frame(sock)
        if "id" in answer:
            sock.sendall(b"k")
        return answer


class StandIn:
    """A keeper's socket that a test answers: `respond(request)` gives the
    bytes to answer a request with (the greeting and a frame), or None to take
    it and never answer. Records each request, in the order they came."""

    def __init__(self, env, respond):
        self.requests = []
        self.changed = threading.Condition()
        self._respond = respond
        self._held = []
        path = socket_path(env)
        path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
        self._listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listening.bind(os.fsencode(path))
        self._listening.listen(64)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._listening.accept()
            except OSError:
                return
            connection.settimeout(5)
            try:
                request = frames.read_frame(connection)
            except (OSError, EOFError, ValueError):
                connection.close()
                continue
            with self.changed:
                self.requests.append(request)
                self.changed.notify_all()
            answer = self._respond(request)
            if answer is None:
                self._held.append(connection)
                continue
            with connection:
                connection.sendall(answer)

    def wait_for(self, predicate, timeout=10.0):
        """Whether `predicate(requests)` came to hold within `timeout`."""
        with self.changed:
            return self.changed.wait_for(lambda: predicate(self.requests), timeout)

    def close(self):
        self._listening.close()
        for connection in self._held:
            connection.close()
