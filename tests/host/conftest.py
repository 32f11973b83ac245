"""Fixtures: a temporary home and corvalane-host processes on it."""
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

from hosting import RunningHost, is_stand_in_of


@pytest.fixture
def home():
    """A fresh home directory; short, since the socket path must fit sun_path."""
    top = Path(tempfile.mkdtemp(prefix="hosthome", dir="/tmp"))
    path = top / "home"
    path.mkdir()
    yield path
    shutil.rmtree(top, ignore_errors=True)


@pytest.fixture
def start_host(home):
    """Starts hosts on `home` (or another home) and stops them after the test."""
    started = []

    def start(reply="delivered", env=None, args=(), at=None, broker=None, wait=True, descriptor_limit=None):
        host = RunningHost(at or home, reply, env, args, broker, descriptor_limit)
        started.append(host)
        if wait:
            host.wait_listening()
        return host

    yield start
    for host in started:
        try:
            host.stop()
        except subprocess.TimeoutExpired:
            host.kill()
        # A stand-in the host failed to end must not outlive the test.
        for entry in host.commands():
            for pid in (entry["pid"], entry.get("child_pid")):
                if pid and is_stand_in_of(pid, host):
                    os.kill(pid, signal.SIGKILL)


@pytest.fixture
def host(start_host):
    return start_host()
