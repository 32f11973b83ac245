"""A real corvalane-host with --json, started with the real broker, and the
one reader of a host's output lines: kept as they come, and waited for."""
import json
import signal
import subprocess
import threading
import time

from corvalane_testing import paths


class OutputLines:
    """The lines of `stream`, each turned into an item by `parse` and passed
    to `echo` (if given) as they come, in a thread of their own."""

    def __init__(self, stream, parse=json.loads, echo=None):
        self._items = []
        self._ended = False
        self._parse = parse
        self._echo = echo
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self._reader.start()

    def _pump(self, stream):
        try:
            for line in stream:
                if self._echo is not None:
                    self._echo(line)
                item = self._parse(line)
                with self._changed:
                    self._items.append(item)
                    self._changed.notify_all()
        finally:
            with self._changed:
                self._ended = True
                self._changed.notify_all()

    def items(self, predicate=lambda item: True):
        with self._changed:
            return [item for item in self._items if predicate(item)]

    def wait_for(self, predicate, timeout, count=1):
        """The first `count` items matching `predicate`, or None once
        `timeout` seconds passed or the stream ended without them."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [item for item in self._items if predicate(item)]
                if len(found) >= count:
                    return found[:count]
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    return None
                self._changed.wait(min(left, 0.2))

    def join(self, timeout):
        self._reader.join(timeout)


class HostProcess:
    def __init__(self, env, program=None, arguments=()):
        self.process = subprocess.Popen([program or paths.binary("corvalane-host"), "--json", *arguments], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.output = OutputLines(self.process.stdout)
        self._taken = {}

    def wait_for(self, predicate, timeout=20, count=1):
        """The first `count` events matching `predicate`."""
        found = self.output.wait_for(predicate, timeout, count)
        if found is None:
            raise AssertionError(f"no such event; events so far: {self.output.items()}")
        return found

    def event(self, name, timeout=20):
        """The first event called `name`."""
        return self.wait_for(lambda event: event["event"] == name, timeout)[0]

    def next_event(self, name, timeout=10):
        """The next event called `name`: each call takes one more."""
        count = self._taken.get(name, 0) + 1
        found = self.wait_for(lambda event: event["event"] == name, timeout, count)
        self._taken[name] = count
        return found[-1]

    def stop(self):
        """SIGTERM, then the exit status; a host that hangs is killed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
