"""The real corvalane-hook between an agent's hook system and a host (with
the broker stand-in): recorded events as the last argument and on standard
input become notifications, and corvalane-notify's word and status come back."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from corvalane_testing import paths
from corvalane_testing.hostprocess import OutputLines

EVENTS = Path(__file__).with_name("events")
RUNTIME = "SG9va1J1bnRpbWVJZGVudA"


class Host:
    """corvalane-host on a home of its own, with the broker stand-in."""

    def __init__(self, home, reply="delivered"):
        self.record = home / "record.jsonl"
        self.process = subprocess.Popen(
            [paths.binary("corvalane-host"), "--broker", paths.binary("host-test-broker"), "--json"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=dict(os.environ, HOME=str(home), HOST_TEST_BROKER_RECORD=str(self.record),
                     HOST_TEST_BROKER_REPLY=reply))
        self.output = OutputLines(self.process.stdout)
        assert self.output.wait_for(lambda e: e["event"] == "listening", 5), "the host did not start"

    def presented(self):
        import json
        lines = self.record.read_text().splitlines() if self.record.exists() else []
        return [json.loads(line)["command"] for line in lines if '"present"' in line]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.output.join(5)


@pytest.fixture
def home():
    top = Path(tempfile.mkdtemp(prefix="hookhome", dir="/tmp"))
    (top / "home").mkdir()
    yield top / "home"
    shutil.rmtree(top, ignore_errors=True)


@pytest.fixture
def host(home):
    running = Host(home)
    yield running
    running.stop()


def run_hook(home, *args, stdin=None, runtime=RUNTIME):
    env = dict(os.environ, HOME=str(home))
    env.pop("CORVALANE_NOTIFICATION_RUNTIME", None)
    if runtime:
        env["CORVALANE_NOTIFICATION_RUNTIME"] = runtime
    done = subprocess.run([paths.binary("corvalane-hook"), *args], input=stdin, capture_output=True, env=env,
                          timeout=20, cwd=home)
    return done.stdout.decode(), done.returncode, done.stderr.decode()


EXPECTED = {
    "title-message.json": ("Build finished", "All 212 tests passed"),
    "hook-event-message.json": ("Notification", "The agent needs your permission to run make install"),
    "hook-event-stop.json": ("Stop", "Waiting for you"),
    "turn-complete.json": ("Agent turn complete", "Fixed the race in the cache test:\nthe entry is now inserted "
                           "before the lock is released.\nAll tests pass."),
    "nested-notification.json": ("Review ready", "3 files changed, 41 insertions"),
    "camel-case-payload.json": ("Task completed", "Refactored the session store"),
    "rpc-params.json": ("Agent", "Deploy to staging is done"),
    "status-only.json": ("Idle prompt", "Waiting for you"),
    "plain-text.txt": ("Agent", "Build finished: 3 warnings"),
}


def test_every_recorded_event_is_covered():
    assert {path.name for path in EVENTS.iterdir()} == set(EXPECTED)


@pytest.mark.parametrize("how", ["stdin", "argument"])
@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_an_event_becomes_a_notification(host, home, name, how):
    event = (EVENTS / name).read_bytes()
    if how == "stdin":
        result = run_hook(home, stdin=event)
    else:
        # As a notify program is run: its configured command, then the event.
        result = run_hook(home, "--", event.decode())
    assert result == ("delivered\n", 0, "")
    [command] = host.presented()
    assert (command["title"], command["visible_summary"]) == EXPECTED[name]
    assert command["native_group"] == RUNTIME


def test_the_words_and_statuses_of_corvalane_notify_come_back(home):
    event = (EVENTS / "title-message.json").read_bytes()
    # No runtime: corvalane-notify sends nothing.
    assert run_hook(home, stdin=event, runtime=None) == ("unavailable\n", 2, "")
    # No host.
    assert run_hook(home, stdin=event) == ("unavailable\n", 2, "")
    failing = Host(home, reply="failed")
    try:
        assert run_hook(home, stdin=event) == ("failed\n", 1, "")
    finally:
        failing.stop()


def test_a_wrong_command_line_fails_and_says_why(home):
    word, status, why = run_hook(home, "--colour")
    assert (word, status) == ("failed\n", 1) and "unknown option --colour" in why
    word, status, why = run_hook(home, "--title")
    assert (word, status) == ("failed\n", 1) and "--title needs a value" in why


def run_with_open_input(home, *args, data=b""):
    """corvalane-hook with `data` on a standard input that never ends; its
    result, and what it left unread there."""
    reader, writer = os.pipe()
    try:
        os.write(writer, data)
        env = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
        done = subprocess.run([paths.binary("corvalane-hook"), *args], stdin=reader, capture_output=True, env=env,
                              timeout=15)
        os.set_blocking(reader, False)
        try:
            unread = os.read(reader, 65536)
        except BlockingIOError:
            unread = b""
    finally:
        os.close(reader)
        os.close(writer)
    return done, unread


def test_given_texts_win_and_no_event_is_read(host, home):
    event = b'{"title": "From the event"}'
    done, unread = run_with_open_input(home, "--title", "Fixed", "--summary", "Text", data=event)
    assert (done.stdout, unread) == (b"delivered\n", event)
    [command] = host.presented()
    assert (command["title"], command["visible_summary"]) == ("Fixed", "Text")


def test_an_input_that_never_ends_is_taken_as_far_as_it_came(host, home):
    done, unread = run_with_open_input(home, data=b'{"message": "Half an event arrived')
    assert (done.stdout, unread) == (b"delivered\n", b"")
    [command] = host.presented()
    # No JSON: the text that came is the summary.
    assert (command["title"], command["visible_summary"]) == ("Agent", '{"message": "Half an event arrived')


def test_the_host_names_the_agent_that_ran_the_hook(host, home):
    # corvalane-hook becomes corvalane-notify: the host sees the hook's shell and
    # the agent above it, never the adapter.
    script = home / "reviewer.py"
    script.write_text("import subprocess, sys\n"
                      f"subprocess.run(['/bin/sh', '-c', '{paths.binary('corvalane-hook')} \"$0\"', sys.argv[1]])\n")
    env = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    done = subprocess.run(["/usr/bin/python3", str(script), '{"message": "done"}'], capture_output=True, env=env,
                          timeout=20, cwd=home)
    assert done.stdout == b"delivered\n"
    [command] = host.presented()
    assert command["attribution"] == "reviewer in ~"
