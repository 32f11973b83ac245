"""The host under systemd's protocols, without a user manager: a listening
socket passed to it (socket activation, through systemd-socket-activate, which
starts the host on the first agent's connect), and READY=1 on NOTIFY_SOCKET."""
import json
import os
import pty
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from corvalane_testing import paths
from corvalane_testing.hostprocess import OutputLines
from hosting import RUNTIME, run_notify


@pytest.fixture
def home():
    # Short: the socket path must fit a socket address.
    directory = tempfile.mkdtemp(prefix="cv-sd-", dir="/tmp")
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


def host_command(*extra):
    return [paths.binary("corvalane-host"), "--broker", paths.binary("host-test-broker"), "--json", *extra]


@pytest.mark.skipif(shutil.which("systemd-socket-activate") is None, reason="needs systemd-socket-activate")
def test_the_first_agent_starts_the_host_on_a_passed_socket(home):
    socket_path = paths.socket_path(home)
    socket_path.parent.mkdir(parents=True, mode=0o700)
    env = dict(os.environ, HOME=home, HOST_TEST_BROKER_REPLY="delivered")
    activator = subprocess.Popen(["systemd-socket-activate", "-l", str(socket_path), *host_command()], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        output = OutputLines(activator.stdout)
        deadline = time.monotonic() + 10
        while not socket_path.exists():
            assert time.monotonic() < deadline and activator.poll() is None, activator.stderr.read()
            time.sleep(0.02)
        # Nothing runs until an agent comes.
        assert output.items() == []
        assert run_notify(home) == ("delivered", 0)
        listening = output.wait_for(lambda e: e["event"] == "listening", 5)
        assert listening and listening[0]["detail"] == f"{socket_path} (from systemd)"
        [notify] = output.wait_for(lambda e: e["event"] == "notify", 5)
        assert notify["outcome"] == "delivered"
    finally:
        activator.terminate()
        activator.wait(10)
    # The socket is systemd's: the host leaves it in place.
    assert socket_path.exists()


def test_the_host_says_ready_and_stopping_on_the_notify_socket(home):
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notifications:
        address = os.path.join(home, "notify")
        notifications.bind(address)
        notifications.settimeout(10)
        env = dict(os.environ, HOME=home, NOTIFY_SOCKET=address, HOST_TEST_BROKER_REPLY="delivered")
        host = subprocess.Popen(host_command(), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            ready = notifications.recv(4096).decode()
            assert "READY=1" in ready.split("\n")
            # Ready means listening: an agent is served at once.
            assert run_notify(home) == ("delivered", 0)
        finally:
            host.terminate()
        assert host.wait(10) == 0
        assert "STOPPING=1" in notifications.recv(4096).decode().split("\n")


def test_settings_come_from_the_file_and_options_override_them(home):
    config = os.path.join(home, "config")
    os.makedirs(os.path.join(config, "corvalane"))
    with open(os.path.join(config, "corvalane/host.conf"), "w") as file:
        file.write("# mine\nreplace = off\nurgency = critical\nsound = off\nexpiry = 30\n"
                   "when-seen = show\nwithdraw-on-arrival = off\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config)
    host = subprocess.Popen(host_command("--urgency", "low", "--withdraw-on-arrival"), env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        output = OutputLines(host.stdout)
        [settings] = output.wait_for(lambda e: e["event"] == "settings", 5)
        assert settings["detail"] == ("replace off, urgency low, sound off, expiry 30 s, when-seen show, "
                                      "withdraw-on-arrival on")
    finally:
        host.terminate()
        host.wait(10)


def make_fifo(path):
    os.mkfifo(path)


def link_dev_zero(path):
    os.symlink("/dev/zero", path)


def make_directory(path):
    os.mkdir(path)


def sparse_100_mb(path):
    with open(path, "wb") as file:
        file.write(b"urgency = ")
        file.seek(100 * 1024 * 1024)
        file.write(b"x\n")


def write(text):
    def make(path):
        with open(path, "wb") as file:
            file.write(text)
    return make


# How host.conf is made -> what the log says of it.
REFUSED = [
    (make_fifo, "host.conf: a FIFO, not a regular file"),
    (link_dev_zero, "host.conf: a character device, not a regular file"),
    (make_directory, "host.conf: a directory, not a regular file"),
    (sparse_100_mb, "host.conf: more than 64 KiB"),
    (write(b"urgency = loud\n"), 'host.conf: line 1: urgency is low, normal or critical, not "loud"'),
    # A terminal's escape sequences (retitle, clear the screen) and a long tail.
    (write(b"sound = on\nurgency = \x1b]0;owned\x07\x1b[2J\x9b31m" + b"x" * 60000 + b"\n"),
     # Controls become spaces, a byte that is no UTF-8 U+FFFD; 40 characters at most.
     'host.conf: line 2: urgency is low, normal or critical, not "]0;owned  [2J\ufffd31m' + "x" * 22 + '\u2026"'),
]


@pytest.mark.parametrize("make, said", REFUSED, ids=["fifo", "dev-zero", "directory", "100-mb", "bad-value",
                                                     "escapes"])
def test_a_settings_file_it_cannot_use_leaves_the_defaults_and_the_log_says_why(home, make, said):
    config = os.path.join(home, "config")
    os.makedirs(os.path.join(config, "corvalane"))
    path = os.path.join(config, "corvalane/host.conf")
    make(path)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config)
    # Options still count.
    host = subprocess.Popen(host_command("--no-sound"), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        output = OutputLines(host.stdout)
        [settings] = output.wait_for(lambda e: e["event"] == "settings", 20)
        assert settings["outcome"] == "not_done", settings
        assert settings["detail"] == "replace on, urgency normal, sound off, expiry default, when-seen suppress, " \
            "withdraw-on-arrival on; not used: " + \
            path.replace("host.conf", "") + said, settings
        assert output.wait_for(lambda e: e["event"] == "listening", 20)
    finally:
        host.terminate()
        assert host.wait(20) == 0
    assert host.stderr.read() == b""


def runtime_socket(home):
    """The socket unit's place for the socket, %t/corvalane/..., in a runtime
    directory of the test's, and the agents' path beside it."""
    runtime = os.path.join(home, "run")
    os.makedirs(os.path.join(runtime, "corvalane"), mode=0o700)
    os.chmod(runtime, 0o700)
    contract = paths.socket_path(home)
    contract.parent.mkdir(parents=True, mode=0o700)
    return os.path.join(runtime, "corvalane", "agent-notifications-v1.sock"), contract


def activate(home, listen):
    env = dict(os.environ, HOME=home, HOST_TEST_BROKER_REPLY="delivered")
    activator = subprocess.Popen(["systemd-socket-activate", "-l", listen, *host_command()], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while not os.path.exists(listen):
        assert time.monotonic() < deadline and activator.poll() is None, activator.stderr.read()
        time.sleep(0.02)
    return activator


@pytest.mark.skipif(shutil.which("systemd-socket-activate") is None, reason="needs systemd-socket-activate")
def test_a_socket_in_the_runtime_directory_is_reached_through_the_users_link(home):
    # As ListenStream=%t/... with Symlinks= at the agents' path make them.
    listen, contract = runtime_socket(home)
    activator = activate(home, listen)
    os.symlink(listen, contract)
    try:
        output = OutputLines(activator.stdout)
        assert run_notify(home) == ("delivered", 0)
        [listening] = output.wait_for(lambda e: e["event"] == "listening", 5)
        assert listening["detail"] == f"{listen}, linked from {contract} (from systemd)"
    finally:
        activator.terminate()
        activator.wait(10)
    assert os.path.islink(contract) and os.path.exists(listen)


@pytest.mark.skipif(shutil.which("systemd-socket-activate") is None or os.geteuid() != 0,
                    reason="needs systemd-socket-activate, and root to make another user's link")
@pytest.mark.parametrize("case, why", [
    ("no link", "nothing is there"),
    ("a link elsewhere", "not to it"),
    ("another user's link", "a link of uid 65534, not of this user"),
    ("a directory others may change", "is no directory of this user's that only it may change"),
])
def test_a_passed_socket_elsewhere_is_refused_unless_the_users_link_leads_to_it(home, case, why):
    listen, contract = runtime_socket(home)
    activator = activate(home, listen)
    if case == "a link elsewhere":
        os.symlink(listen + ".other", contract)
    elif case == "another user's link":
        os.symlink(listen, contract)
        os.lchown(contract, 65534, 65534)
    elif case == "a directory others may change":
        os.symlink(listen, contract)
        os.chmod(os.path.dirname(listen), 0o777)
    try:
        # The first agent's connect starts the host, which refuses the socket.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as agent:
            agent.connect(listen)
            status = activator.wait(10)
    finally:
        if activator.poll() is None:
            activator.kill()
    assert status == 1
    stderr = activator.stderr.read().decode()
    assert f"the socket passed by systemd is {listen}, but agents connect to {contract}" in stderr
    assert why in stderr


def test_a_host_of_its_own_replaces_a_stale_link_and_refuses_a_live_one(home):
    listen, contract = runtime_socket(home)
    # A live one: the socket unit still listens where the link points.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as unit:
        unit.bind(listen)
        unit.listen()
        os.symlink(listen, contract)
        done = subprocess.run(host_command(), env=dict(os.environ, HOME=home), capture_output=True, text=True,
                              timeout=10)
        assert done.returncode == 1
        assert f"links to {listen}, where corvalane-host.socket listens" in done.stderr
    # The unit stopped without removing its link: the host binds in its place.
    env = dict(os.environ, HOME=home, HOST_TEST_BROKER_REPLY="delivered")
    host = subprocess.Popen(host_command(), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        output = OutputLines(host.stdout)
        assert output.wait_for(lambda e: e["event"] == "listening", 5)
        assert not os.path.islink(contract) and stat.S_ISSOCK(os.lstat(contract).st_mode)
        assert run_notify(home) == ("delivered", 0)
    finally:
        host.terminate()
        host.wait(10)


def presentation_of_last(record):
    lines = Path(record).read_text().splitlines()
    return [json.loads(line) for line in lines if '"present"' in line][-1]["presentation"]


def test_sighup_reads_the_settings_again_and_refuses_a_wrong_file(home):
    config = os.path.join(home, "config")
    os.makedirs(os.path.join(config, "corvalane"))
    settings = Path(config, "corvalane/host.conf")
    settings.write_text("urgency = low\n")
    record = os.path.join(home, "record.jsonl")
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as notifications:
        notifications.bind(os.path.join(home, "notify"))
        notifications.settimeout(10)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, HOST_TEST_BROKER_RECORD=record,
                   NOTIFY_SOCKET=os.path.join(home, "notify"))
        # An option still wins over the file read again.
        host = subprocess.Popen(host_command("--no-sound"), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            output = OutputLines(host.stdout)
            assert "READY=1" in notifications.recv(4096).decode().split("\n")
            assert run_notify(home) == ("delivered", 0)
            assert presentation_of_last(record)["CORVALANE_URGENCY"] == "0"

            settings.write_text("urgency = critical\nexpiry = 30\nwhen-seen = show\n")
            host.send_signal(signal.SIGHUP)
            [reloaded] = output.wait_for(lambda e: e["event"] == "reload", 5)
            assert (reloaded["outcome"], reloaded["detail"]) == (
                "done", "replace on, urgency critical, sound off, expiry 30 s, when-seen show, withdraw-on-arrival on")
            # The manager is told it reloads, then that it is ready again.
            assert notifications.recv(4096).decode().split("\n")[0] == "RELOADING=1"
            assert "READY=1" in notifications.recv(4096).decode().split("\n")
            assert run_notify(home) == ("delivered", 0)
            shown = presentation_of_last(record)
            assert (shown["CORVALANE_URGENCY"], shown["CORVALANE_EXPIRE_MS"], shown["CORVALANE_SOUND"]) == (
                "2", "30000", "0")

            settings.write_text("expiry = 5\nurgency = loud\n")
            host.send_signal(signal.SIGHUP)
            [_, refused] = output.wait_for(lambda e: e["event"] == "reload", 5, count=2)
            assert refused["outcome"] == "refused"
            assert f"{settings}: line 2: urgency is low, normal or critical" in refused["detail"]
            assert refused["detail"].endswith(
                "the settings in force stay: replace on, urgency critical, sound off, expiry 30 s, when-seen show, "
                "withdraw-on-arrival on")
            assert run_notify(home) == ("delivered", 0)
            shown = presentation_of_last(record)
            assert (shown["CORVALANE_URGENCY"], shown["CORVALANE_EXPIRE_MS"]) == ("2", "30000")
            assert host.poll() is None
        finally:
            host.terminate()
        assert host.wait(10) == 0


def test_the_hang_up_of_its_terminal_stops_the_host(home):
    # The host's controlling terminal is a pseudo-terminal whose other end the
    # test holds; its output goes to a pipe the test reads.
    reader, writer = os.pipe()
    pid, terminal = pty.fork()
    if pid == 0:
        os.dup2(writer, 1)
        os.execve(paths.binary("corvalane-host"), host_command(),
                  dict(os.environ, HOME=home, HOST_TEST_BROKER_REPLY="delivered"))
    os.close(writer)
    output = OutputLines(os.fdopen(reader, "rb"))
    try:
        assert output.wait_for(lambda e: e["event"] == "listening", 5)
        assert run_notify(home) == ("delivered", 0)
        os.close(terminal)
        [stopping] = output.wait_for(lambda e: e["event"] == "stopping", 5)
        assert stopping["detail"] == "SIGHUP: its terminal hung up"
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        assert not paths.socket_path(home).exists()
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
