"""The broker binary over real pipes: one command frame in, one status frame out."""
import json
import os
import signal
import struct
import subprocess
import time

import pytest

from conftest import no_bus_env, run_broker
from corvalane_testing import frames, paths

AUTHORIZE = {"version": 1, "operation": "authorize"}


def check_failed(run):
    assert run.stderr == b""
    assert run.status == "failed"


@pytest.mark.parametrize("stdin", [
    pytest.param(b"\x00", id="one-prefix-byte"),
    pytest.param(b"\x00\x00", id="two-prefix-bytes"),
    pytest.param(b"\x00\x00\x00", id="three-prefix-bytes"),
    pytest.param(b"\x00\x00\x00\x00", id="length-0"),
    pytest.param(struct.pack(">I", 16385) + b"{" * 16385, id="length-16385"),
    pytest.param(b"\x00\x00\x00\x0a{}", id="ends-inside-body"),
    pytest.param(b"\x00\x00\x00\x0a", id="ends-after-prefix"),
    pytest.param(frames.raw(b"[1,2]"), id="array-body"),
    pytest.param(frames.raw(b'"x"'), id="string-body"),
    pytest.param(frames.raw(b"1"), id="number-body"),
    pytest.param(frames.raw(b"{not json"), id="not-json"),
    pytest.param(frames.raw(b'{"version":1,"operation":"\xff"}'), id="invalid-utf8"),
    pytest.param(frames.encode({"operation": "authorize"}), id="no-version"),
    pytest.param(frames.encode({"version": "1", "operation": "authorize"}), id="version-string"),
    pytest.param(frames.encode({"version": 2, "operation": "authorize"}), id="version-2"),
    pytest.param(frames.encode({"version": True, "operation": "authorize"}), id="version-true"),
    pytest.param(frames.encode({"version": 1.5, "operation": "authorize"}), id="version-1.5"),
    pytest.param(frames.encode({"version": 1}), id="no-operation"),
    pytest.param(frames.encode({"version": 1, "operation": 7}), id="operation-number"),
    pytest.param(frames.encode({"version": 1, "operation": "Authorize"}), id="operation-case"),
    pytest.param(frames.encode({"version": 1, "operation": "PRESENT"}), id="operation-upper"),
    pytest.param(frames.encode({"version": 1, "operation": "notify"}), id="other-operation"),
    pytest.param(frames.encode({**AUTHORIZE, "extra": 1}), id="authorize-three-keys"),
    pytest.param(frames.encode({"version": 1, "operation": "present", "notification_id": "x", "native_group": "y",
                                "title": "t", "visible_summary": "s"}), id="present-six-keys"),
    pytest.param(frames.encode({"version": 1, "operation": "present", "notification_id": "x", "native_group": "y",
                                "title": "t", "visible_summary": "s", "attribution": "a", "extra": "e"}),
                 id="present-eight-keys"),
])
def test_malformed_input_gets_one_failed_frame(stdin, tmp_path):
    run = run_broker(stdin, no_bus_env(tmp_path))
    check_failed(run)


def test_version_written_as_float_one_is_accepted(tmp_path):
    # 1.0 is the number 1; with no session bus the command itself is refused as unavailable.
    run = run_broker(frames.raw(b'{"version":1.0,"operation":"authorize"}'), no_bus_env(tmp_path))
    assert run.stderr == b""
    assert run.status == "unavailable"


def test_empty_input_writes_nothing_and_ends_after_the_cold_launch_wait(tmp_path):
    run = run_broker(b"", no_bus_env(tmp_path), timeout=30)
    assert run.stdout == b"" and run.stderr == b""
    assert 9.5 <= run.seconds < 20, run.seconds


def test_only_the_first_frame_is_read(tmp_path):
    trailing = frames.encode({"version": 2, "operation": "authorize"}) + b"garbage"
    run = run_broker(frames.encode(AUTHORIZE) + trailing, no_bus_env(tmp_path))
    assert run.stderr == b""
    assert run.status == "unavailable"


def test_replies_without_waiting_for_the_end_of_input(tmp_path):
    broker = subprocess.Popen([paths.binary("CorvalaneNotificationBroker")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=no_bus_env(tmp_path))
    try:
        broker.stdin.write(frames.encode({"version": 1, "operation": "nope"}))
        broker.stdin.flush()
        # Standard input stays open: the reply and the exit must come anyway.
        assert broker.wait(timeout=5) == 0
        assert frames.decode(broker.stdout.read()) == {"version": 1, "status": "failed"}
        assert broker.stderr.read() == b""
    finally:
        broker.kill()
        broker.wait()


def test_closed_standard_output_does_not_kill_the_broker(tmp_path):
    read_end, write_end = os.pipe()
    os.close(read_end)
    broker = subprocess.Popen([paths.binary("CorvalaneNotificationBroker")], stdin=subprocess.PIPE,
                              stdout=write_end, stderr=subprocess.PIPE, env=no_bus_env(tmp_path))
    os.close(write_end)
    _, stderr = broker.communicate(frames.encode({"version": 1, "operation": "nope"}), timeout=10)
    assert broker.returncode == 0, f"ended by signal {-broker.returncode}" if broker.returncode < 0 else ""
    assert stderr == b""


def test_keeper_mode_without_its_channel_ends_at_once(tmp_path):
    # A keeper reads only the channel its broker gives it as descriptor 3.
    done = subprocess.run([paths.binary("CorvalaneNotificationBroker"), "--notification-keeper"],
                          stdin=subprocess.DEVNULL, capture_output=True, env=no_bus_env(tmp_path), timeout=5)
    assert (done.stdout, done.stderr, done.returncode) == (b"", b"", 0)


@pytest.mark.skipif(paths.built_with_address_sanitizer("CorvalaneNotificationBroker"),
                    reason="AddressSanitizer reserves its shadow memory beyond any small address-space limit")
def test_under_memory_pressure_the_broker_answers_or_does_not_start(tmp_path):
    # Address-space limits from too small to load at all, through too small
    # for a thread's stack, to enough: whenever the broker runs, it answers
    # and stays silent on standard error.
    started = 0
    for megabytes in range(8, 32, 2):
        done = subprocess.run(["prlimit", f"--as={megabytes * 1000000}", paths.binary("CorvalaneNotificationBroker")],
                              input=frames.encode(AUTHORIZE), capture_output=True, env=no_bus_env(tmp_path),
                              timeout=20)
        if done.returncode == 127 and not done.stdout:
            continue  # the loader could not map the program
        started += 1
        assert done.stderr == b"", megabytes
        assert frames.decode(done.stdout) == {"version": 1, "status": "unavailable"}, megabytes
    assert started > 0
