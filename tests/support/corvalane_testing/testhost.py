"""A scripted stand-in for the host application's socket side.

The host listens on ``<home>/Library/Caches/Corvalane/agent-notifications-v1.sock``
in a background thread, serves each connection in a thread of its own, reads
one request frame, records it and answers by a script::

    from corvalane_testing.testhost import ScriptedHost, reply_status, reply_raw

    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        ...run a client...
        host.wait_for_requests(1)
    assert host.requests[0].message["operation"] == "notify"

``reply`` is one script, used for every connection, or a list of scripts used
one per connection in order (the last one repeats). A script is a callable
``script(connection)`` that may send on ``connection.sock``; the factories
below cover the usual cases:

    reply_status(word, version=1)  one status frame
    reply_message(obj)             one frame holding any JSON value
    reply_raw(data, piece=None, close=False)
                                   arbitrary bytes, optionally in pieces,
                                   optionally closing right after
    reply_close()                  close at once, without a reply
    reply_never()                  keep the connection open, never answer

Unless the script closes it, the host keeps the connection open
until the client closes it (or the host stops), so a client can never rely on
the end of the stream to finish a read.

Each accepted connection is recorded in ``host.connections`` as a
``Connection``: ``raw`` holds the bytes received (the request frame, or what
arrived before the client closed), ``message`` the decoded request (None when
it is not whole or not JSON), ``trailing`` whatever followed the request.
``host.requests`` lists the connections that carried a whole frame;
``wait_for_requests(n)`` and ``wait_for_connections(n)`` block until that many
have arrived, ``wait_until(predicate)`` until any state (TimeoutError after
``timeout`` seconds).

A path too long for ``sockaddr_un`` is bound through the directory's
``/proc/self/fd`` alias; ``host.address`` is what a test itself connects to.

The request is read with the protocol's length rule: a length of 0 or above
16384 ends the read after the prefix (``message`` stays None, no reply is
sent), and so does the end of the stream.
"""
import json
import os
import socket
import struct
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from . import frames, paths

__all__ = [
    "Connection",
    "ScriptedHost",
    "make_stale_socket",
    "reply_close",
    "reply_message",
    "reply_never",
    "reply_raw",
    "reply_status",
]

_POLL = 0.05  # how often blocked host threads look for stop()
_SEND_LIMIT = 10.0  # a script's send to a client that reads nothing gives up
_SUN_PATH_BYTES = 108  # Linux sockaddr_un.sun_path, terminating zero included


@dataclass
class Connection:
    """One accepted connection as the host saw it."""

    sock: socket.socket = field(repr=False)
    raw: bytes = b""  # the request frame, or what arrived before it was cut short
    message: object = None  # the decoded request, once whole
    complete: bool = False  # a whole request frame arrived
    finished: bool = False  # reading the request is over, whole or not
    trailing: bytes = b""  # anything the client sent after its request
    closed: bool = field(default=False, repr=False)


def reply_message(obj):
    """Answers with one well-formed frame holding ``obj`` (any JSON value)."""
    return reply_raw(frames.encode(obj))


def reply_status(word, version=1):
    """Answers with the status message ``{"version": version, "status": word}``."""
    return reply_message(frames.status(word, version))


def reply_raw(data: bytes, piece=None, pause=0.005, close=False):
    """Sends ``data`` as is; with ``piece``, in chunks of that many bytes,
    ``pause`` seconds apart, so that the client's reads come back short.
    With ``close``, the connection is closed right after the last byte."""

    def script(connection):
        if piece is None:
            connection.sock.sendall(data)
        else:
            for start in range(0, len(data), piece):
                connection.sock.sendall(data[start : start + piece])
                time.sleep(pause)
        if close:
            connection.sock.close()
            connection.closed = True

    return script


def reply_close():
    """Closes the connection at once, without sending anything."""

    def script(connection):
        connection.sock.close()
        connection.closed = True

    return script


def reply_never():
    """Sends nothing; the connection stays open until the client gives up."""
    return lambda connection: None


def make_stale_socket(path) -> Path:
    """Leaves a socket file at ``path`` with nobody listening on it."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.bind(os.fsencode(path))
        sock.listen(1)
    return path


def _decode_body(body: bytes):
    try:
        return json.loads(body)
    except ValueError:
        return None  # a whole frame that is not JSON; ``raw`` still holds it


class ScriptedHost:
    """See the module documentation."""

    def __init__(self, home, reply=None, path=None):
        self.path = Path(path) if path is not None else paths.socket_path(home)
        scripts = reply if isinstance(reply, (list, tuple)) else [reply or reply_status("delivered")]
        if not scripts:
            raise ValueError("at least one reply script is needed")
        self._scripts = list(scripts)
        self.connections = []
        self.errors = []
        self._lock = threading.Condition()
        self._stop = threading.Event()
        self._threads = []
        self._listener = None
        self._directory = None
        self.address = None  # what to connect to; set by start()

    # Life cycle

    def start(self):
        self.path.parent.mkdir(parents=True, exist_ok=True)
        if self.path.exists() or self.path.is_symlink():
            self.path.unlink()
        self.address = os.fsencode(self.path)
        if len(self.address) >= _SUN_PATH_BYTES:
            # Too long to bind by name: bind through the directory's alias,
            # so that a host can sit where a client must refuse to go.
            self._directory = os.open(self.path.parent, os.O_RDONLY | os.O_DIRECTORY)
            self.address = os.fsencode(f"/proc/self/fd/{self._directory}/{self.path.name}")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.address)
        listener.listen(16)
        listener.settimeout(_POLL)
        self._listener = listener
        self._spawn(self._accept_loop)
        return self

    def stop(self):
        self._stop.set()
        for thread in list(self._threads):
            thread.join(timeout=10)
        if self._listener is not None:
            self._listener.close()
            self._listener = None
        with self._lock:
            for connection in self.connections:
                if not connection.closed:
                    connection.sock.close()
                    connection.closed = True
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass
        if self._directory is not None:
            os.close(self._directory)
            self._directory = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    # What was received

    @property
    def requests(self):
        """Connections that carried one whole request frame, in arrival order."""
        with self._lock:
            return [c for c in self.connections if c.complete]

    def wait_for_requests(self, count=1, timeout=5.0):
        """Blocks until ``count`` whole requests have arrived; returns them.
        Raises TimeoutError otherwise."""
        return self._wait(lambda: len(self.requests) >= count, timeout, f"{count} request(s)", lambda: self.requests)

    def wait_for_connections(self, count=1, timeout=5.0):
        """Blocks until the request of ``count`` connections has been read to
        its end, whole or not; returns those connections. Raises TimeoutError."""

        def finished():
            return [c for c in self.connections if c.finished]

        return self._wait(lambda: len(finished()) >= count, timeout, f"{count} connection(s)", finished)

    def wait_until(self, predicate, timeout=5.0):
        """Blocks until ``predicate(host)`` holds, re-testing it whenever a
        connection is accepted or its request read. Raises TimeoutError."""
        return self._wait(lambda: predicate(self), timeout, "the awaited state", lambda: None)

    # Internals

    def _wait(self, predicate, timeout, what, result):
        deadline = time.monotonic() + timeout
        with self._lock:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"host did not receive {what} within {timeout} s")
                self._lock.wait(left)
            return result()

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _accept_loop(self):
        index = 0
        while not self._stop.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            script = self._scripts[min(index, len(self._scripts) - 1)]
            index += 1
            connection = Connection(sock)
            with self._lock:
                self.connections.append(connection)
                self._lock.notify_all()
            self._spawn(self._serve, connection, script)

    def _serve(self, connection, script):
        connection.sock.settimeout(_POLL)
        try:
            complete = self._read_request(connection)
            with self._lock:
                if complete:
                    connection.message = _decode_body(connection.raw[4:])
                connection.complete = complete
                connection.finished = True
                self._lock.notify_all()
            if not complete:
                self._close(connection)
                return
            connection.sock.settimeout(_SEND_LIMIT)
            script(connection)
            if not connection.closed:
                connection.sock.settimeout(_POLL)
                self._hold(connection)
        except OSError as error:
            # A client that has already given up makes the reply fail; that is
            # part of many scenarios, so it is only kept for inspection.
            self.errors.append(error)

    def _receive(self, connection, count):
        """Up to ``count`` bytes; b"" at the end of the stream, None on stop."""
        while not self._stop.is_set():
            try:
                return connection.sock.recv(count)
            except socket.timeout:
                continue
        return None

    def _read_request(self, connection):
        if not self._receive_until(connection, 4):
            return False
        (length,) = struct.unpack(">I", connection.raw[:4])
        if not 1 <= length <= frames.MAXIMUM_FRAME_BYTES:
            return False
        return self._receive_until(connection, 4 + length)

    def _receive_until(self, connection, size):
        while len(connection.raw) < size:
            chunk = self._receive(connection, size - len(connection.raw))
            if not chunk:
                return False
            connection.raw += chunk
        return True

    def _hold(self, connection):
        while True:
            chunk = self._receive(connection, 4096)
            if not chunk:
                return
            connection.trailing += chunk

    def _close(self, connection):
        with self._lock:
            if not connection.closed:
                connection.sock.close()
                connection.closed = True
