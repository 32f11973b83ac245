"""Agents on another machine, over a real ssh connection: corvalane-ssh
forwards this computer's socket to the remote account, the agent there runs
corvalane-notify, and the host here shows its notification, names the remote
host and brings forward the local terminal that runs ssh when it is clicked."""
import json
import os
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from corvalane_testing import paths
from corvalane_testing.desktop import PrivateBus, RealDesktop, wait_until
from corvalane_testing.hostprocess import HostProcess
from remotemachine import RemoteMachine, socket_answers, wait_for_socket

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="creates a second account and runs sshd as it: needs root")

RUNTIME = "UmVtb3RlQWdlbnRSdW50aW1l"
AGENT = "bin/corvalane-notify --title 'Build finished' --summary 'All green on the build machine'"


class World:
    """This computer (a private bus, dunst on Xvfb, the host, a home of its
    own) and the remote machine."""

    def __init__(self):
        self.top = Path(tempfile.mkdtemp(prefix="cv-ssh-", dir="/tmp"))
        self.home = self.top / "home"
        self.home.mkdir()
        os.chmod(self.top, 0o755)
        self.bus = PrivateBus()
        self.desktop = RealDesktop(self.bus)
        self.host = HostProcess(self.env())
        self.host.event("listening")
        self.remote = RemoteMachine(self.top)
        self.processes = []

    def env(self, **extra):
        return self.bus.env(**{"HOME": str(self.home), "DISPLAY": self.desktop.display,
                               "CORVALANE_NOTIFICATION_RUNTIME": RUNTIME, **extra})

    def command(self, *arguments, destination="build-01"):
        # corvalane-ssh's own options come first, then ssh's.
        return [paths.binary("corvalane-ssh"), *arguments, "-F", str(self.remote.config), destination]

    def run(self, *arguments, destination="build-01", remote=(AGENT,), env=None):
        return subprocess.run([*self.command(*arguments, destination=destination), *remote], env=env or self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def start(self, *arguments):
        process = subprocess.Popen(self.command(*arguments), env=self.env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.processes.append(process)
        return process

    def quiet(self):
        """Waits until no session's forward answers there any more: sshd ends a
        session a moment after its client."""
        wait_until(lambda: not socket_answers(self.remote.socket_path), what="the sessions to end on the server")

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
            process.wait(10)
        self.remote.close()
        assert self.host.stop() == 0
        self.desktop.close()
        self.bus.close()
        shutil.rmtree(self.top, ignore_errors=True)


@pytest.fixture(scope="module")
def world():
    world = World()
    yield world
    world.close()


@pytest.fixture(autouse=True)
def quiet_remote(world):
    """Each test starts once the sessions before it are over on the server."""
    world.quiet()


def delivered_from(world, done):
    assert (done.stdout, done.returncode) == ("delivered\n", 0), (done.stderr, world.remote.log())
    event = world.host.next_event("notify")
    assert event["outcome"] == "delivered"
    assert "ssh to build-01" in event["detail"]
    assert event["runtime"] == RUNTIME[:8]
    return event


def test_a_remote_agent_is_shown_and_its_click_brings_the_local_terminal_forward(world):
    socket = str(world.top / "tmux.sock")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, *args], check=True, capture_output=True, text=True,
                              env=world.env(TERM="xterm")).stdout.strip()

    # ssh runs in the second pane of window 2 of a local tmux session; a
    # client on a terminal of its own looks at another session.
    (world.top / "tmux.conf").write_text("set -g base-index 1\n")
    tmux("-f", str(world.top / "tmux.conf"), "new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep", "600")
    tmux("new-window", "-d", "-t", "work:2", "sleep", "600")
    result = world.top / "result"
    line = shlex.join([*world.command(), AGENT])
    ssh_pane = tmux("split-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:2",
                    f"{line} > {result}.out 2> {result}.err; echo $? > {result}.part; mv {result}.part {result}; "
                    "sleep 600")
    tmux("select-window", "-t", "work:1")
    tmux("new-session", "-d", "-s", "elsewhere", "sleep", "600")
    primary, secondary = os.openpty()
    client = subprocess.Popen(["tmux", "-S", socket, "attach-session", "-t", "elsewhere"], stdin=secondary,
                              stdout=secondary, stderr=secondary, env=world.env(TERM="xterm"))
    os.close(secondary)
    try:
        wait_until(lambda: tmux("list-clients", "-F", "#{session_name}") == "elsewhere", what="the client to attach")
        wait_until(result.exists, timeout=60, what="corvalane-ssh to end")
        assert result.read_text().strip() == "0"
        assert Path(f"{result}.out").read_text() == "delivered\n"
        assert Path(f"{result}.err").read_text() == ""
        event = world.host.next_event("notify")
        assert event["outcome"] == "delivered"
        assert event["runtime"] == RUNTIME[:8]
        assert "ssh to build-01" in event["detail"] and f"tmux pane {ssh_pane}" in event["detail"]

        wait_until(lambda: world.desktop.displayed() == 1, what="dunst to show the notification")
        world.desktop.dunstctl("action", "0")
        activate = world.host.next_event("activate")
        assert (activate["notification_id"], activate["outcome"]) == (event["notification_id"], "delivered")
        step = world.host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == activate[
            "notification_id"])[0]
        assert step["outcome"] == "done", step
        assert tmux("list-clients", "-F", "#{session_name}") == "work"
        assert tmux("display-message", "-p", "-t", "work", "#{window_index}") == "2"
        assert tmux("display-message", "-p", "-t", "work:2", "#{pane_id}") == ssh_pane

        # What dunst showed, from its history once the click closed it.
        wait_until(lambda: json.loads(world.desktop.dunstctl("history"))["data"][0], what="dunst's history")
        [shown] = json.loads(world.desktop.dunstctl("history"))["data"][0]
        assert shown["body"]["data"] == "All green on the build machine\nAgent on build-01"
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
        client.wait(10)
        os.close(primary)


def test_a_login_shell_gets_the_runtime(world):
    # No command: the login shell there reads what is typed. (Without a
    # terminal here: an sshd that is not root cannot set up one.)
    login = subprocess.run(world.command(), env=world.env(), capture_output=True, text=True, timeout=60,
                           input=f'echo "runtime $CORVALANE_NOTIFICATION_RUNTIME"; {AGENT}\n')
    assert (login.stdout, login.stderr, login.returncode) == (f"runtime {RUNTIME}\ndelivered\n", "", 0)
    event = world.host.next_event("notify")
    assert (event["outcome"], event["runtime"]) == ("delivered", RUNTIME[:8])


def test_a_stale_socket_left_by_an_ended_session_does_not_block_the_next(world):
    delivered_from(world, world.run())
    # sshd leaves the socket behind when the session ends; nothing answers there.
    world.quiet()
    assert world.remote.socket_path.is_socket()
    # It blocks a plain forward, since this server does not unlink
    # (StreamLocalBindUnlink no): the client's own setting does not count for -R.
    plain = subprocess.run(["ssh", "-F", str(world.remote.config), "-o", "StreamLocalBindUnlink=yes", "-R",
                            f"{world.remote.socket_path}:{paths.socket_path(world.home)}", "build-01", "true"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert "remote port forwarding failed" in plain.stderr
    # corvalane-ssh clears it first.
    again = world.run()
    delivered_from(world, again)
    assert again.stderr == ""


def test_a_second_session_to_the_same_machine_uses_the_first_ones_forward(world):
    first = world.start("-N")
    wait_for_socket(world.remote.socket_path)
    second = world.run()
    delivered_from(world, second)
    # Its one note, and no forward of its own tried.
    [note] = second.stderr.splitlines()
    assert note.startswith("corvalane-ssh: another session") and "--replace" in note
    assert first.poll() is None
    first.terminate()
    first.wait(10)


def test_a_server_that_refuses_the_forward_leaves_the_agent_unavailable(world):
    done = world.run(destination="refusing-01")
    assert (done.stdout, done.returncode) == ("unavailable\n", 2), done.stderr
    assert "remote port forwarding failed" in done.stderr
    assert not world.remote.socket_path.exists()


def test_without_a_host_here_the_remote_agent_hears_failed(world):
    nobody = world.top / "no-host-home"
    nobody.mkdir()
    done = world.run(env=world.env(HOME=str(nobody)))
    assert "no corvalane-host listens on this computer" in done.stderr
    # ssh accepts the agent's connection there, then finds nothing here.
    assert (done.stdout, done.returncode) == ("failed\n", 1), done.stderr


@pytest.mark.parametrize("destination", ["build-01;touch MARK", "$(touch MARK)", "-oProxyCommand=touch MARK"])
def test_a_destination_never_reaches_a_shell_here(world, destination):
    done = subprocess.run([paths.binary("corvalane-ssh"), "-F", str(world.remote.config), "--", destination, "true"],
                          env=world.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
                          cwd=world.top)
    assert done.returncode == 255
    assert not (world.top / "MARK").exists()
