"""A real corvalane-host with --json, started with the real broker; its event
lines are read as they come."""
import json
import queue
import signal
import subprocess
import threading
import time

from corvalane_testing import paths


class HostProcess:
    def __init__(self, env, program=None):
        self.process = subprocess.Popen([program or paths.binary("corvalane-host"), "--json"], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def next_event(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                event = self.events.get(timeout=0.1)
            except queue.Empty:
                continue
            if event["event"] == name:
                return event
        raise TimeoutError(f"no {name} event from the host")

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
