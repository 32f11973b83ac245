"""Where and how the host listens: directory and socket permissions, stale
and live sockets, clean removal, and peers of other users."""
import os
import signal
import socket
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from corvalane_testing import paths
from hosting import RUNTIME, activation_message, request, run_notify

NOBODY = 65534


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def test_creates_private_directories_and_socket(host, home):
    for directory in ("Library", "Library/Caches", "Library/Caches/Corvalane"):
        assert mode(home / directory) == 0o700, directory
    assert stat.S_ISSOCK(os.lstat(host.socket_path).st_mode)
    assert mode(host.socket_path) == 0o600
    lock = Path(f"{host.socket_path}.lock")
    assert stat.S_ISREG(os.lstat(lock).st_mode) and mode(lock) == 0o600
    assert host.wait_listening()["detail"] == str(host.socket_path)


def make_symlinked(directory):
    target = directory.parent / "elsewhere"
    target.mkdir(mode=0o700)
    directory.symlink_to(target)


def make_foreign(directory):
    directory.mkdir(mode=0o700)
    os.chown(directory, NOBODY, NOBODY)


def with_mode(bits):
    def make(directory):
        directory.mkdir()
        directory.chmod(bits)

    return make


@pytest.mark.parametrize(
    "prepare, complaint",
    [
        (make_symlinked, "symbolic link"),
        (make_foreign, f"owned by uid {NOBODY}"),
        (with_mode(0o750), "mode 0750"),
        (with_mode(0o701), "mode 0701"),
        (with_mode(0o707), "mode 0707"),
        (with_mode(0o770), "mode 0770"),
    ],
    ids=["symlink", "other-owner", "group-readable", "others-may-enter", "others-all", "group-all"],
)
def test_refuses_an_unsafe_socket_directory(start_host, home, prepare, complaint):
    directory = home / "Library/Caches/Corvalane"
    directory.parent.mkdir(parents=True)
    prepare(directory)

    host = start_host(wait=False)
    assert host.process.wait(timeout=5) == 1
    message = host.stderr()
    assert str(directory) in message and complaint in message
    assert host.events == []
    assert not (directory / "agent-notifications-v1.sock").exists()


def test_replaces_a_stale_socket(start_host, home):
    path = home / "Library/Caches/Corvalane/agent-notifications-v1.sock"
    path.parent.mkdir(parents=True, mode=0o700)
    # Bound and closed without listening: a host that died.
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(str(path))
    stale.close()
    path.chmod(0o644)
    with pytest.raises(ConnectionRefusedError):
        socket.socket(socket.AF_UNIX, socket.SOCK_STREAM).connect(str(path))

    host = start_host()
    assert mode(path) == 0o600
    assert request(host.socket_path, activation_message("activate", RUNTIME))["status"] == "unavailable"


def test_a_live_socket_means_another_host_runs(start_host, home):
    first = start_host()
    second = start_host(wait=False)
    assert second.process.wait(timeout=5) == 1
    assert "another corvalane-host is already" in second.stderr()

    # The first host is untouched and still answers on its socket.
    assert first.socket_path.exists()
    assert run_notify(home) == ("delivered", 0)


def test_refuses_a_socket_path_that_is_not_a_socket(start_host, home):
    path = home / "Library/Caches/Corvalane/agent-notifications-v1.sock"
    path.parent.mkdir(parents=True, mode=0o700)
    path.write_text("keep me")

    host = start_host(wait=False)
    assert host.process.wait(timeout=5) == 1
    assert "is not a socket" in host.stderr()
    assert path.read_text() == "keep me"


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_stop_signal_removes_the_socket(host, signal_number):
    assert host.socket_path.exists()
    assert host.stop(signal_number) == 0
    assert not host.socket_path.exists()
    assert host.events_named("stopping")[0]["detail"] == signal_number.name


def test_does_not_remove_a_socket_that_is_no_longer_its_own(start_host, home):
    first = start_host()
    # Someone removed the socket and put another in its place.
    first.socket_path.unlink()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as other:
        other.bind(str(first.socket_path))
        other.listen()
        inode = os.lstat(first.socket_path).st_ino
        # While the first host runs, no second one starts, socket file or not.
        second = start_host(wait=False)
        assert second.process.wait(timeout=5) == 1
        assert first.stop() == 0
        assert os.lstat(first.socket_path).st_ino == inode


@pytest.fixture
def shared_home():
    """A home that another user can reach: the one test where the socket is
    made reachable on purpose, so that only the host's own peer check stands
    between that user and an answer."""
    top = Path(tempfile.mkdtemp(prefix="hostshared", dir="/tmp"))
    top.chmod(0o711)
    home = top / "home"
    home.mkdir(mode=0o711)
    yield home
    subprocess.run(["rm", "-rf", str(top)], check=False)


def test_a_peer_of_another_user_gets_no_answer(start_host, shared_home):
    host = start_host(at=shared_home)
    for directory in ("Library", "Library/Caches", "Library/Caches/Corvalane"):
        (shared_home / directory).chmod(0o711)
    host.socket_path.chmod(0o666)

    # corvalane-notify connects (so not "unavailable") and reads no reply.
    assert run_notify(shared_home, user=NOBODY) == ("failed", 1)
    refused = host.wait_for(lambda e: e["event"] == "refused")
    assert refused["detail"] == f"peer uid {NOBODY}"
    assert host.commands("present") == []

    # The same path, by the host's own user, is served.
    assert run_notify(shared_home) == ("delivered", 0)
    assert len(host.commands("present")) == 1


def test_of_hosts_started_together_exactly_one_serves(start_host, home):
    for _ in range(15):
        hosts = [start_host(wait=False) for _ in range(5)]
        # Each either listens or gives up.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not all(
            host.process.poll() is not None or host.events_named("listening") for host in hosts
        ):
            time.sleep(0.02)
        serving = [host for host in hosts if host.process.poll() is None]
        assert len(serving) == 1, [host.events_named("listening") for host in hosts]
        (survivor,) = serving
        for host in hosts:
            if host is not survivor:
                assert host.process.wait(timeout=5) == 1
                assert "another corvalane-host is already" in host.stderr()
        # The socket file is the survivor's: an agent reaches it.
        assert run_notify(home) == ("delivered", 0)
        assert survivor.wait_for(lambda e: e["event"] == "notify")["outcome"] == "delivered"
        assert survivor.stop() == 0
        assert not survivor.socket_path.exists()


def test_a_socket_path_too_long_is_refused_before_anything_is_created(tmp_path):
    home = tmp_path / ("h" * 100)
    home.mkdir()
    done = subprocess.run(
        [paths.binary("corvalane-host"), "--broker", paths.binary("host-test-broker")],
        env=dict(os.environ, HOME=str(home)), capture_output=True, timeout=10,
    )
    assert done.returncode == 1
    assert b"socket path is" in done.stderr
    assert list(home.iterdir()) == []
