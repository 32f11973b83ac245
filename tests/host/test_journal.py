"""Under systemd the host logs to the journal: one entry per event, with a
priority and fields. No journald runs here: the test gives the host a
journal socket of its own in a private mount namespace, and a standard
output that JOURNAL_STREAM names, as systemd does."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(__file__))

JOURNAL = "/run/systemd/journal/socket"


def parse(datagram: bytes):
    """The journal's native format, text fields only (the host sends no binary)."""
    return dict(line.split("=", 1) for line in datagram.decode().splitlines() if "=" in line)


def inside_namespace(home):
    from corvalane_testing import paths
    from hosting import run_notify

    os.makedirs("/run/systemd", exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "none", "/run/systemd"], check=True)
    os.makedirs(os.path.dirname(JOURNAL))
    journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    journal.bind(JOURNAL)
    journal.settimeout(10)
    stream, ours = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    status = os.fstat(stream.fileno())
    env = dict(os.environ, HOME=home, JOURNAL_STREAM=f"{status.st_dev}:{status.st_ino}",
               HOST_TEST_BROKER_REPLY="failed")
    host = subprocess.Popen([paths.binary("corvalane-host"), "--broker", paths.binary("host-test-broker")],
                            stdout=stream.fileno(), stderr=stream.fileno(), env=env)
    entries = []
    try:
        deadline = time.monotonic() + 10
        while not any(entry.get("CORVALANE_EVENT") == "listening" for entry in entries):
            entries.append(parse(journal.recv(65536)))
            assert time.monotonic() < deadline
        assert run_notify(home) == ("failed", 1)
        while not any(entry.get("CORVALANE_EVENT") == "notify" for entry in entries):
            entries.append(parse(journal.recv(65536)))
    finally:
        host.terminate()
        host.wait(10)
    ours.setblocking(False)
    try:
        printed = ours.recv(65536)
    except BlockingIOError:
        printed = b""
    print(json.dumps({"entries": entries, "stdout": printed.decode()}))


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("unshare") is None,
                    reason="needs a private mount namespace (root and unshare)")
def test_events_are_journal_entries_with_priorities_and_fields():
    home = tempfile.mkdtemp(prefix="cv-j-", dir="/tmp")
    try:
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, __file__, home],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        result = json.loads(done.stdout.splitlines()[-1])
    finally:
        shutil.rmtree(home, ignore_errors=True)
    entries = {entry["CORVALANE_EVENT"]: entry for entry in result["entries"]}
    # Nothing goes to the stream when the journal takes the events.
    assert result["stdout"] == ""
    listening = entries["listening"]
    assert listening["PRIORITY"] == "6" and listening["MESSAGE"].startswith("listening detail=")
    notify = entries["notify"]
    assert (notify["PRIORITY"], notify["OUTCOME"]) == ("4", "failed")
    assert notify["DETAIL"] and len(notify["NOTIFICATION_ID"]) == 22 and notify["RUNTIME"]
    # The journal stamps the time; the message does not repeat it.
    assert notify["MESSAGE"].startswith("notify runtime=")

    # Each entry says where in the code its event was made, and carries the
    # MESSAGE_ID of its kind, which the installed catalog explains.
    catalog = Path(__file__).parents[2] / "host/systemd/corvalane-host.catalog"
    ids = {line[3:].strip() for line in catalog.read_text().splitlines() if line.startswith("-- ")}
    assert {entry["MESSAGE_ID"] for entry in entries.values()} <= ids
    assert len({entry["MESSAGE_ID"] for entry in entries.values()}) == len(entries)
    where = {kind: (entry["CODE_FILE"], entry["CODE_FUNC"]) for kind, entry in entries.items()}
    assert where["notify"] == ("host/requests/NotifyHandler.cpp", "startPresenting")
    assert where["listening"] == ("host/Host.cpp", "start")
    assert where["settings"][0] == "host/main.cpp"
    assert all(entry["CODE_LINE"].isdigit() and entry["CODE_LINE"] != "0" for entry in entries.values())



def test_a_start_up_error_on_the_journal_stream_is_marked_as_an_error():
    from corvalane_testing import paths

    stream, ours = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    with stream, ours:
        status = os.fstat(stream.fileno())
        env = dict(os.environ, JOURNAL_STREAM=f"{status.st_dev}:{status.st_ino}")
        done = subprocess.run([paths.binary("corvalane-host"), "--broker", "/nonexistent/broker"], env=env,
                              stdout=stream.fileno(), stderr=stream.fileno(), timeout=10)
        assert done.returncode == 1
        ours.settimeout(5)
        # systemd reads "<3>" as the error priority of the line.
        assert ours.recv(4096).decode().startswith("<3>corvalane-host: ")


if __name__ == "__main__":
    inside_namespace(sys.argv[1])
