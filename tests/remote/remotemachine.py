"""Another machine, played on this one: a second local account with its own
home, reached through a real sshd on 127.0.0.1 that runs as that account (a
throwaway host key, key-only login, no password). One port lets Unix sockets
be forwarded, a second one refuses (AllowStreamLocalForwarding no)."""
import fcntl
import os
import pwd
import shutil
import signal
import socket
import subprocess
from pathlib import Path

from corvalane_testing import paths
from corvalane_testing.desktop import wait_until

ACCOUNT = "corvalane-remote"
SOCKET_RELATIVE_PATH = paths.SOCKET_RELATIVE_PATH
# Runs of this test on the same machine take turns with the account.
ACCOUNT_LOCK = "/tmp/corvalane-remote-account.lock"


def remote_account():
    """The account, created when missing: its passwd entry."""
    try:
        return pwd.getpwnam(ACCOUNT)
    except KeyError:
        pass
    subprocess.run(["useradd", "--create-home", "--home-dir", f"/home/{ACCOUNT}", "--shell", "/bin/sh", ACCOUNT],
                   check=True, capture_output=True)
    # No password, but not locked: sshd refuses every login to a locked account.
    subprocess.run(["usermod", "-p", "*", ACCOUNT], check=True, capture_output=True)
    return pwd.getpwnam(ACCOUNT)


def as_account(entry):
    """setpriv's arguments that run a command as the account."""
    return ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--clear-groups"]


def chown_tree(path, entry):
    for root, directories, files in os.walk(path):
        os.chown(root, entry.pw_uid, entry.pw_gid)
        for name in directories + files:
            os.lchown(os.path.join(root, name), entry.pw_uid, entry.pw_gid)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def socket_answers(path):
    """Whether a listener answers on the Unix socket at `path`."""
    with socket.socket(socket.AF_UNIX) as probe:
        try:
            probe.connect(str(path))
            return True
        except OSError:
            return False


class RemoteMachine:
    """The account's home made fresh, a client key in it, sshd on two loopback
    ports, and an ssh_config that names them build-01 and refusing-01."""

    def __init__(self, workdir: Path):
        self.lock = open(ACCOUNT_LOCK, "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.entry = remote_account()
        self.home = Path(self.entry.pw_dir)
        self.workdir = workdir
        self.sshd = None
        for leftover in ("Library", ".ssh", "bin"):
            shutil.rmtree(self.home / leftover, ignore_errors=True)

        server = workdir / "sshd"
        server.mkdir(mode=0o700)
        self.keygen(server / "host_key")
        self.keygen(workdir / "client_key")
        (self.home / ".ssh").mkdir(mode=0o700)
        shutil.copy(workdir / "client_key.pub", self.home / ".ssh" / "authorized_keys")
        (self.home / "bin").mkdir()
        shutil.copy(paths.binary("corvalane-notify"), self.home / "bin" / "corvalane-notify")
        chown_tree(self.home / ".ssh", self.entry)
        chown_tree(self.home / "bin", self.entry)

        self.port, self.refusing_port = free_port(), free_port()
        (server / "sshd_config").write_text(f"""ListenAddress 127.0.0.1
Port {self.port}
Port {self.refusing_port}
HostKey {server / "host_key"}
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
AllowStreamLocalForwarding yes
StreamLocalBindUnlink no
Match LocalPort {self.refusing_port}
    AllowStreamLocalForwarding no
""")
        chown_tree(server, self.entry)
        self.sshd_log = open(workdir / "sshd.log", "w")
        # Its own process group: connection processes are ended with it.
        self.sshd = subprocess.Popen([*as_account(self.entry), "/usr/sbin/sshd", "-D", "-e", "-f",
                                      str(server / "sshd_config")], stdout=self.sshd_log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        wait_until(lambda: self.sshd.poll() is not None or (accepts(self.port) and accepts(self.refusing_port)),
                   timeout=20, what="sshd to listen")
        assert self.sshd.poll() is None, (workdir / "sshd.log").read_text()

        host_key = (server / "host_key.pub").read_text().split()[:2]
        (workdir / "known_hosts").write_text("".join(f"[127.0.0.1]:{port} {' '.join(host_key)}\n"
                                                     for port in (self.port, self.refusing_port)))
        self.config = workdir / "ssh_config"
        self.config.write_text(f"""Host build-01
    HostName 127.0.0.1
    Port {self.port}
Host refusing-01
    HostName 127.0.0.1
    Port {self.refusing_port}
Host *
    User {ACCOUNT}
    IdentityFile {workdir / "client_key"}
    IdentitiesOnly yes
    UserKnownHostsFile {workdir / "known_hosts"}
    StrictHostKeyChecking yes
    BatchMode yes
""")

    @staticmethod
    def keygen(path):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "corvalane-test", "-f", str(path)],
                       check=True)

    @property
    def socket_path(self) -> Path:
        return self.home / SOCKET_RELATIVE_PATH

    def log(self):
        return (self.workdir / "sshd.log").read_text()

    def close(self):
        if self.sshd is not None and self.sshd.poll() is None:
            os.killpg(self.sshd.pid, signal.SIGTERM)
            try:
                self.sshd.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.sshd.pid, signal.SIGKILL)
                self.sshd.wait()
        if self.sshd is not None:
            self.sshd_log.close()
        for leftover in ("Library", ".ssh", "bin"):
            shutil.rmtree(self.home / leftover, ignore_errors=True)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()


def wait_for_socket(path, timeout=20):
    wait_until(lambda: Path(path).is_socket() and socket_answers(path), timeout=timeout,
               what=f"a listener on {path}")
