"""Black-box tests of corvalane-notify against a scripted host on a temporary HOME.

Every run checks the printed line, the exit status and that standard error
stays empty.
"""
import json
import os
import pwd
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from corvalane_testing import frames, paths
from corvalane_testing.testhost import (
    ScriptedHost,
    make_stale_socket,
    reply_close,
    reply_message,
    reply_never,
    reply_raw,
    reply_status,
)

RUNTIME = "CORVALANE_NOTIFICATION_RUNTIME"
RUNTIME_ID = "AAECAwQFBgcICQoLDA0ODw"  # bytes 0...15
EXIT_STATUS = {"delivered": 0, "unavailable": 2, "failed": 1}
VALID_ARGS = ["--title", "T", "--summary", "S"]
PROBE = {"probe": "queued behind the tool"}
UNSET = object()


def run_notify(args, home=None, runtime=RUNTIME_ID, cwd=None, timeout=20, **popen):
    """Runs the tool with a clean environment: HOME (when given) and the
    runtime identifier (unless UNSET) only."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if home is not None:
        env["HOME"] = os.fsdecode(home)
    if runtime is not UNSET:
        env[RUNTIME] = runtime
    popen.setdefault("stdout", subprocess.PIPE)
    return subprocess.run(
        [paths.binary("corvalane-notify"), *args], env=env, cwd=cwd, stderr=subprocess.PIPE, timeout=timeout, **popen
    )


def expect(result, word):
    assert result.stderr == b""
    assert result.stdout == word.encode() + b"\n"
    assert result.returncode == EXIT_STATUS[word]


def tool_connections(host):
    """The connections the host accepted before this call. A probe connects
    last; once it is accepted, everything the exited tool queued has been
    accepted before it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        probe.connect(host.address)
        probe.sendall(frames.encode(PROBE))
        host.wait_until(lambda h: any(c.message == PROBE for c in h.connections))
    index = next(i for i, c in enumerate(host.connections) if c.message == PROBE)
    return host.connections[:index]


def notify_body_size(summary_length):
    request = {"version": 1, "operation": "notify", "runtime_id": RUNTIME_ID, "title": "t", "summary": "x" * summary_length}
    return len(json.dumps(request, separators=(",", ":")).encode())


@pytest.fixture
def short_base():
    """A fresh directory with a short path: a socket path must fit 108 bytes."""
    base = Path(tempfile.mkdtemp(prefix="cvn", dir="/tmp"))
    yield base
    shutil.rmtree(base)


@pytest.fixture
def home(short_base):
    path = short_base / "home"
    path.mkdir()
    return path


# Command line


@pytest.mark.parametrize(
    "args",
    [
        pytest.param([], id="no arguments"),
        pytest.param(["--title", "T"], id="title only"),
        pytest.param(["--title", "T", "--summary"], id="three arguments"),
        pytest.param(["--summary", "S", "--title", "T"], id="swapped"),
        pytest.param(VALID_ARGS + ["extra"], id="five arguments"),
        pytest.param(VALID_ARGS + ["--summary", "S"], id="six arguments"),
        pytest.param(["--title", "A", "--title", "B"], id="title twice"),
        pytest.param(["--summary", "A", "--summary", "B"], id="summary twice"),
        pytest.param(["--title=x", "--summary", "S"], id="title with equals sign"),
        pytest.param(["--title=x", "", "--summary", "S"], id="title with equals sign, four arguments"),
        pytest.param(["--title", "T", "--summary=S", ""], id="summary with equals sign"),
        pytest.param(["--titl", "T", "--summary", "S"], id="prefix of --title"),
        pytest.param(["--titles", "T", "--summary", "S"], id="longer than --title"),
        pytest.param(["--Title", "T", "--summary", "S"], id="capital letter"),
        pytest.param(["-title", "T", "--summary", "S"], id="one dash"),
        pytest.param(["--title ", "T", "--summary", "S"], id="trailing space"),
        pytest.param(["T", "--title", "S", "--summary"], id="values first"),
    ],
)
def test_bad_command_line_fails_without_connecting(home, args):
    with ScriptedHost(home) as host:
        expect(run_notify(args, home), "failed")
        assert tool_connections(host) == []


@pytest.mark.parametrize(
    "args", [[], ["--summary", "S", "--title", "T"], VALID_ARGS + ["x"]], ids=["none", "swapped", "five"]
)
def test_bad_command_line_fails_even_without_identifier(home, args):
    expect(run_notify(args, home, runtime=UNSET), "failed")


@pytest.mark.parametrize(
    "title, summary",
    [
        pytest.param("", "S", id="empty title"),
        pytest.param("T", "", id="empty summary"),
        pytest.param("--summary", "--title", id="values that look like options"),
        pytest.param("--title", "--summary", id="values equal to the options"),
        pytest.param("-", "--", id="dashes"),
    ],
)
def test_positions_alone_decide(home, title, summary):
    with ScriptedHost(home) as host:
        expect(run_notify(["--title", title, "--summary", summary], home), "delivered")
        (request,) = host.requests
        assert request.message["title"] == title
        assert request.message["summary"] == summary


# Runtime identifier


@pytest.mark.parametrize(
    "runtime",
    [
        pytest.param(UNSET, id="unset"),
        pytest.param("", id="empty"),
        pytest.param("A" * 21, id="21 characters"),
        pytest.param("A" * 21 + "B", id="non-zero spare bits"),
        pytest.param("A" * 25, id="25 characters"),
        pytest.param("A" * 129, id="129 characters"),
        pytest.param("A" * 22 + "==", id="padded"),
        pytest.param("A" * 21 + "+", id="standard alphabet"),
        pytest.param(" " + "A" * 22 + " ", id="surrounded by spaces"),
        pytest.param("\u00e9" * 22, id="non-ASCII"),
    ],
)
def test_missing_or_refused_identifier_is_unavailable_without_connecting(home, runtime):
    with ScriptedHost(home) as host:
        expect(run_notify(VALID_ARGS, home, runtime=runtime), "unavailable")
        assert tool_connections(host) == []


@pytest.mark.parametrize("runtime", ["A" * 22, "-_-_-_-_-_-_-_-_-_-_-_-_", "A" * 128], ids=["22", "24", "128"])
def test_identifier_is_sent_unchanged(home, runtime):
    with ScriptedHost(home) as host:
        expect(run_notify(VALID_ARGS, home, runtime=runtime), "delivered")
        assert host.requests[0].message["runtime_id"] == runtime


# The request


@pytest.mark.parametrize(
    "title, summary",
    [
        pytest.param("Build finished", "All 42 tests passed", id="plain"),
        pytest.param("  spaced  ", "line one\nline two\ttabbed\n", id="white space kept"),
        pytest.param("caf\u00e9 \U0001F44D\u200D\U0001F525", "\u202Eright-to-left\r\n\x01\x7f", id="unicode and controls"),
        pytest.param('"quoted" \\ / </script>', '{"json": [1, 2]}', id="JSON metacharacters"),
        pytest.param("t" * 2000, "\u4E2D" * 3000, id="no length limit of its own"),
    ],
)
def test_request_holds_exactly_the_five_entries(home, title, summary):
    with ScriptedHost(home) as host:
        expect(run_notify(["--title", title, "--summary", summary], home), "delivered")
        (request,) = host.requests
    assert request.message == {
        "version": 1,
        "operation": "notify",
        "runtime_id": RUNTIME_ID,
        "title": title,
        "summary": summary,
    }
    assert type(request.message["version"]) is int
    body = request.raw[4:]
    assert struct.unpack(">I", request.raw[:4])[0] == len(body)
    assert re.search(rb'"version":1[,}]', body)  # an integer, not 1.0
    assert request.trailing == b""


# Process arguments are bytes: each maximal ill-formed subsequence becomes one U+FFFD.
@pytest.mark.parametrize(
    "raw, text",
    [
        (b"\xe2\x82", "\ufffd"),
        (b"\xe2\x82x", "\ufffdx"),
        (b"\xf0\x80", "\ufffd\ufffd"),
        (b"\xf0\x9f\x98", "\ufffd"),
        (b"\xf0\x9f\x98\x80", "\U0001F600"),
        (b"\xff", "\ufffd"),
        (b"\x80\x80", "\ufffd\ufffd"),
        (b"a\xc3(b", "a\ufffd(b"),
        (b"\xc0\xaf", "\ufffd\ufffd"),
        (b"\xe0\x80\x80", "\ufffd\ufffd\ufffd"),
        (b"\xed\xa0\x80", "\ufffd\ufffd\ufffd"),
        (b"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"),
        (b"\xe2\x82\xac", "\u20ac"),
        (b"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", "\ufffd\ufffd\ufffd\ufffdA"),
    ],
    ids=lambda value: value.hex() if isinstance(value, bytes) else None,
)
def test_ill_formed_arguments_become_replacement_characters(home, raw, text):
    with ScriptedHost(home) as host:
        expect(run_notify([b"--title", raw, b"--summary", b"<" + raw + b">"], home), "delivered")
        (request,) = host.requests
    request.raw[4:].decode("utf-8")  # what went out is well-formed
    assert request.message["title"] == text
    assert request.message["summary"] == "<" + text + ">"


# The host's answer


def padded_status(size):
    """A status message padded with white space to a body of ``size`` bytes."""
    body = json.dumps(frames.status("delivered"), separators=(",", ":")).encode()
    return body[:-1] + b" " * (size - len(body)) + b"}"


@pytest.mark.parametrize(
    "reply, word",
    [
        pytest.param(reply_status("delivered"), "delivered", id="delivered"),
        pytest.param(reply_status("unavailable"), "unavailable", id="unavailable passed through"),
        pytest.param(reply_status("failed"), "failed", id="failed"),
        pytest.param(reply_message({"status": "delivered", "version": 1.0}), "delivered", id="version 1.0"),
        pytest.param(reply_raw(frames.encode(frames.status("delivered")), piece=1), "delivered", id="one-byte pieces"),
        pytest.param(reply_raw(frames.encode(frames.status("delivered")) + b"garbage"), "delivered", id="bytes after the reply"),
        pytest.param(reply_raw(frames.raw(padded_status(16384))), "delivered", id="largest reply"),
        pytest.param(reply_close(), "failed", id="closed without reply"),
        pytest.param(reply_raw(b"\x00\x00", close=True), "failed", id="ends inside the header"),
        pytest.param(reply_raw(b"\x00\x00\x00\x22", close=True), "failed", id="ends after the header"),
        pytest.param(reply_raw(frames.encode(frames.status("delivered"))[:20], close=True), "failed", id="ends inside the body"),
        pytest.param(reply_raw(b"\x00\x00\x00\x00" + frames.encode(frames.status("delivered"))), "failed", id="header 0"),
        pytest.param(reply_raw(frames.raw(padded_status(16385))), "failed", id="header 16385"),
        pytest.param(reply_status("delivered", version=2), "failed", id="version 2"),
        pytest.param(reply_status("delivered", version="1"), "failed", id="version as a string"),
        pytest.param(reply_status("delivered", version=True), "failed", id="version true"),
        pytest.param(reply_status("delivered", version=1.5), "failed", id="version 1.5"),
        pytest.param(reply_message({"status": "delivered"}), "failed", id="no version"),
        pytest.param(reply_message({"version": 1, "status": "delivered", "extra": 1}), "failed", id="extra key"),
        pytest.param(reply_message({"version": 1, "state": "delivered"}), "failed", id="no status"),
        pytest.param(reply_status("Delivered"), "failed", id="status Delivered"),
        pytest.param(reply_status("delivered "), "failed", id="status with trailing space"),
        pytest.param(reply_status("ok"), "failed", id="status ok"),
        pytest.param(reply_status(""), "failed", id="empty status"),
        pytest.param(reply_status(0), "failed", id="status a number"),
        pytest.param(reply_status(None), "failed", id="status null"),
        pytest.param(reply_message(["delivered"]), "failed", id="array reply"),
        pytest.param(reply_raw(frames.raw(b'"delivered"')), "failed", id="string reply"),
        pytest.param(reply_raw(frames.raw(b"{not json}")), "failed", id="not JSON"),
        pytest.param(reply_raw(frames.raw(b'{"version":1,"status":"delivered"}x')), "failed", id="trailing byte in body"),
    ],
)
def test_reply_decides_the_outcome(home, reply, word):
    with ScriptedHost(home, reply=reply) as host:
        expect(run_notify(VALID_ARGS, home), word)
        assert len(tool_connections(host)) == 1  # one attempt, never retried


@pytest.mark.parametrize("length", [0, 16385, 0xFFFFFFFF])
def test_length_out_of_range_fails_without_reading_a_body(home, length):
    # Only the header comes, and the host then waits: a client that went on
    # to read a body would sit out its 3 s receive limit first.
    with ScriptedHost(home, reply=reply_raw(struct.pack(">I", length))):
        started = time.monotonic()
        result = run_notify(VALID_ARGS, home)
        elapsed = time.monotonic() - started
    expect(result, "failed")
    assert elapsed < 2.0, elapsed


def test_host_that_never_replies_fails_after_the_receive_limit(home):
    with ScriptedHost(home, reply=reply_never()) as host:
        started = time.monotonic()
        result = run_notify(VALID_ARGS, home)
        elapsed = time.monotonic() - started
        expect(result, "failed")
        assert len(host.requests) == 1
    assert 2.5 <= elapsed < 10, elapsed


# Reaching the host


def test_no_host(home):
    expect(run_notify(VALID_ARGS, home), "unavailable")


def test_stale_socket_file(home):
    make_stale_socket(paths.socket_path(home))
    expect(run_notify(VALID_ARGS, home), "unavailable")


def test_regular_file_at_the_socket_path(home):
    path = paths.socket_path(home)
    path.parent.mkdir(parents=True)
    path.write_bytes(b"")
    expect(run_notify(VALID_ARGS, home), "unavailable")


@pytest.mark.parametrize("listening, word", [(True, "failed"), (False, "unavailable")], ids=["listening", "no host"])
def test_request_too_large_for_a_frame(home, listening, word):
    summary = "x" * 16384
    if not listening:
        expect(run_notify(["--title", "t", "--summary", summary], home), word)
        return
    with ScriptedHost(home) as host:
        expect(run_notify(["--title", "t", "--summary", summary], home), word)
        (connection,) = tool_connections(host)
        assert connection.raw == b""  # connected first, then sent nothing


@pytest.mark.parametrize("extra, word", [(0, "delivered"), (1, "failed")], ids=["16384", "16385"])
def test_request_frame_limit(home, extra, word):
    length = next(n for n in range(16200, 16384) if notify_body_size(n) == 16384) + extra
    with ScriptedHost(home) as host:
        expect(run_notify(["--title", "t", "--summary", "x" * length], home), word)
        (connection,) = tool_connections(host)
    assert len(connection.raw) == (16388 if word == "delivered" else 0)


def home_for_socket_path_of(base, length):
    """A HOME under ``base`` that makes the full socket path ``length`` bytes."""
    padding = length - len(os.fsencode(paths.socket_path(base / "x"))) + 1
    home = base / ("h" * padding)
    assert len(os.fsencode(paths.socket_path(home))) == length
    return home


def test_socket_path_of_107_bytes_is_used(short_base):
    home = home_for_socket_path_of(short_base, 107)
    with ScriptedHost(home) as host:
        expect(run_notify(VALID_ARGS, home), "delivered")
        assert len(host.requests) == 1


def test_socket_path_of_108_bytes_is_refused_without_connecting(short_base):
    home = home_for_socket_path_of(short_base, 108)
    # The kernel lets a 108-byte path be bound without its terminating zero;
    # the tool must still refuse it.
    with ScriptedHost(home) as host:
        expect(run_notify(VALID_ARGS, home), "unavailable")
        assert tool_connections(host) == []


@pytest.mark.parametrize("name, spelling", [("home", "{}/"), ("h\u00f4me \u4E2D", "{}")], ids=["trailing slash", "non-ASCII"])
def test_home_spellings(short_base, name, spelling):
    home = short_base / name
    with ScriptedHost(home) as host:
        expect(run_notify(VALID_ARGS, spelling.format(home)), "delivered")
        assert len(host.requests) == 1


# HOME that is not an absolute path falls back to the user database entry.


def passwd_socket_path():
    return paths.socket_path(pwd.getpwuid(os.getuid()).pw_dir)


@pytest.mark.parametrize("home_value", [None, "", "relative/home"], ids=["unset", "empty", "relative"])
def test_home_that_is_not_absolute_is_not_used(short_base, home_value):
    if os.path.exists(passwd_socket_path()):
        pytest.skip("a host is listening at the user's real home")
    # A host where a relative HOME would lead from the working directory.
    with ScriptedHost(None, path=paths.socket_path(short_base / "relative/home")) as host:
        expect(run_notify(VALID_ARGS, home_value, cwd=short_base), "unavailable")
        assert tool_connections(host) == []


# Standard output


def test_outcome_survives_an_unwritable_standard_output(home):
    with ScriptedHost(home), open(os.devnull, "rb") as read_only:
        result = run_notify(VALID_ARGS, home, stdout=read_only)
    assert result.stderr == b""
    assert result.returncode == 0


def test_outcome_survives_a_broken_pipe_on_standard_output(home):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        with ScriptedHost(home):
            result = run_notify(VALID_ARGS, home, stdout=write_end)
    finally:
        os.close(write_end)
    assert result.stderr == b""
    assert result.returncode == 0
