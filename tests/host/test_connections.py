"""One request frame in, one status frame out: malformed, oversized, slow and
abandoned requests, and clients that never hold up one another."""
import re
import socket
import struct
import time

import pytest

from corvalane_testing import frames
from hosting import RUNTIME, activation_message, connect, exchange, notify_message, read_reply, request, run_notify


def failed():
    return frames.status("failed")


@pytest.mark.parametrize(
    "data",
    [
        frames.raw(b"hello"),
        frames.raw(b"[1,2]"),
        frames.raw(b'"notify"'),
        frames.raw(b'{"version":1,"operation":"notify"'),
        frames.raw(b'{"version":1,"operation":"activate","notification_id":"\xff\xfe"}'),
        frames.raw(b'{"version":1,"operation":"notify","runtime_id":"cnVudGltZS1pZGVudGlmaWVyLTAx",'
                   b'"title":"a\xc3(b","summary":"s"}'),
        frames.encode({"version": 2, "operation": "activate", "notification_id": RUNTIME}),
        frames.encode({"version": "1", "operation": "activate", "notification_id": RUNTIME}),
        frames.encode({"operation": "activate", "notification_id": RUNTIME}),
        frames.encode({"version": 1, "operation": "Activate", "notification_id": RUNTIME}),
        frames.encode({"version": 1, "operation": "present", "notification_id": RUNTIME}),
        frames.encode({**activation_message("activate", RUNTIME), "extra": "x"}),
        frames.encode({**notify_message(), "title": 7}),
        frames.encode({k: v for k, v in notify_message().items() if k != "summary"}),
        frames.encode({**notify_message(), "runtime_id": None}),
        b"\x00\x00\x00\x00",
        struct.pack(">I", frames.MAXIMUM_FRAME_BYTES + 1) + b"{}",
    ],
    ids=[
        "not-json", "array", "scalar", "truncated-json", "ill-formed-utf8", "ill-formed-utf8-title", "version-2",
        "version-string", "no-version", "capitalised-operation", "broker-operation", "extra-key", "title-number",
        "missing-summary", "runtime-null", "length-zero", "length-over-limit",
    ],
)
def test_a_malformed_request_is_answered_failed_once(host, data):
    reply, closed_after = exchange(host.socket_path, data)
    assert reply == failed()
    assert closed_after
    assert host.wait_for(lambda e: e["event"] == "malformed")["outcome"] == "failed"
    assert host.commands("present") == []


def memory_peak_kib(pid):
    status = open(f"/proc/{pid}/status").read()
    return int(re.search(r"VmPeak:\s+(\d+) kB", status).group(1))


def test_a_four_gigabyte_length_is_refused_without_allocating(host):
    before = memory_peak_kib(host.pid)
    with connect(host.socket_path) as client:
        client.sendall(b"\xff\xff\xff\xff")
        # Answered on the prefix alone: no body is awaited.
        assert read_reply(client) == failed()
        assert client.recv(1) == b""
    event = host.wait_for(lambda e: e["event"] == "malformed")
    assert event["detail"] == "frame length 4294967295"
    # Not even address space for the announced body was taken.
    assert memory_peak_kib(host.pid) - before < 16 * 1024


def test_a_complete_frame_is_answered_without_waiting_for_more(host):
    # The client never closes its sending side; bytes after the frame are ignored.
    with connect(host.socket_path) as client:
        client.sendall(frames.encode(activation_message("activate", RUNTIME)) + b"trailing bytes")
        assert read_reply(client) == frames.status("unavailable")


def test_a_trickling_client_delays_nobody_and_is_cut_off(host, home):
    data = frames.encode(activation_message("activate", RUNTIME))
    with connect(host.socket_path, timeout=10) as trickler:
        trickler.sendall(data[:3])
        # While the trickler is mid-frame, other agents are served.
        for _ in range(3):
            assert run_notify(home) == ("delivered", 0)
            trickler.sendall(data[3:4])
            data = data[:3] + data[4:]
        trickler.setblocking(False)
        with pytest.raises(BlockingIOError):
            trickler.recv(1)
        trickler.setblocking(True)
        # Its deadline passes with the frame still incomplete.
        assert read_reply(trickler) == failed()
    assert host.wait_for(lambda e: e["event"] == "incomplete", timeout=10)["outcome"] == "failed"


def test_an_abandoned_request_is_dropped_quietly(host, home):
    with connect(host.socket_path) as leaver:
        leaver.sendall(frames.encode(notify_message())[:20])
    event = host.wait_for(lambda e: e["event"] == "abandoned")
    assert event["outcome"] is None
    assert run_notify(home) == ("delivered", 0)
    assert len(host.commands("present")) == 1


@pytest.mark.parametrize("silent_count", [50, 300])
def test_silent_clients_never_hold_up_an_agent(host, home, silent_count):
    silent = [connect(host.socket_path, timeout=15) for _ in range(silent_count)]
    try:
        # Connections that send nothing: the agent is still served at once.
        assert run_notify(home) == ("delivered", 0)
        for client in silent:
            assert read_reply(client) == failed()
    finally:
        for client in silent:
            client.close()
    host.wait_for(lambda e: e["event"] == "incomplete", count=silent_count)


def test_when_the_host_is_full_the_oldest_silent_clients_make_room(start_host, home):
    # 400 descriptors leave the host room for 256 connections.
    host = start_host(descriptor_limit=400)
    silent = [connect(host.socket_path, timeout=15) for _ in range(300)]
    try:
        assert run_notify(home) == ("delivered", 0)
        # The oldest ones were answered at once, to make room for newer clients.
        displaced = host.wait_for(lambda e: e["event"] == "incomplete" and "limit" in e["detail"], count=45)
        assert all(event["outcome"] == "failed" for event in displaced)
        for client in silent:
            assert read_reply(client) == failed()
    finally:
        for client in silent:
            client.close()
