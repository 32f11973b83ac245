"""An agent in a container whose socket directory is bind-mounted from the
user's home, as rootless podman would run it: a user namespace that maps the
container's root to the user, a mount namespace with the bind mount, a pid
namespace. Podman itself cannot run in this sandbox (docs/host.md says why);
unshare builds the same namespaces. The host runs as that user, with the
broker stand-in."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

from corvalane_testing import paths
from corvalane_testing.hostprocess import OutputLines
from remotemachine import as_account, chown_tree, remote_account

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="runs the host as a second account: needs root")

RUNTIME = "Q29udGFpbmVyUnVudGltZQ"

CONTAINER = """set -e
mkdir -p "$CONTAINER_HOME/Library/Caches/Corvalane"
mount --bind "$SOCKET_DIRECTORY" "$CONTAINER_HOME/Library/Caches/Corvalane"
echo "uid $(id -u) pid $$"
HOME="$CONTAINER_HOME" "$NOTIFY" --title "Image built" --summary "in the container"
"""


@pytest.fixture
def user_host():
    entry = remote_account()
    top = Path(tempfile.mkdtemp(prefix="cv-ctr-", dir="/tmp"))
    os.chmod(top, 0o755)
    home = top / "host"
    home.mkdir(mode=0o700)
    (top / "container").mkdir()
    # The container's program: its name shows whose process the host found.
    os.symlink("/bin/sh", top / "container-agent")
    chown_tree(top, entry)
    environment = dict(os.environ, HOME=str(home), HOST_TEST_BROKER_RECORD=str(home / "record.jsonl"),
                       HOST_TEST_BROKER_REPLY="delivered")
    host = subprocess.Popen([*as_account(entry), paths.binary("corvalane-host"), "--broker",
                             paths.binary("host-test-broker"), "--json"], env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    events = OutputLines(host.stdout)
    assert events.wait_for(lambda e: e["event"] == "listening", 10), host.stderr.read()
    yield entry, top, events
    host.send_signal(signal.SIGTERM)
    assert host.wait(10) == 0
    shutil.rmtree(top, ignore_errors=True)


def test_an_agent_in_a_container_reaches_the_host_through_a_bind_mount(user_host):
    entry, top, events = user_host
    socket_directory = top / "host" / "Library/Caches/Corvalane"
    environment = dict(os.environ, CONTAINER_HOME=str(top / "container"), SOCKET_DIRECTORY=str(socket_directory),
                       NOTIFY=paths.binary("corvalane-notify"), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    done = subprocess.run([*as_account(entry), "unshare", "--map-root-user", "--mount", "--pid", "--fork",
                           "--kill-child", str(top / "container-agent"), "-c", CONTAINER],
                          env=environment, capture_output=True, text=True, timeout=30)
    # Root in its namespaces, the first process of its own; the host, as the
    # user, took the connection: it sees the user's uid and the real pid.
    assert (done.stdout, done.stderr, done.returncode) == ("uid 0 pid 1\ndelivered\n", "", 0)
    event = events.wait_for(lambda e: e["event"] == "notify", 10)[0]
    assert event["outcome"] == "delivered"
    assert not events.items(lambda e: e["event"] == "refused")
    [command] = [json.loads(line)["command"] for line in (top / "host" / "record.jsonl").read_text().splitlines()
                 if json.loads(line)["command"]["operation"] == "present"]
    # Read through /proc under the pid the host was given: the agent's parent
    # is the container's first process.
    assert command["attribution"].startswith("container-agent in ")
    # The bind mount was the container's alone: outside it the directory is empty.
    assert not any((top / "container").rglob("*.sock"))
