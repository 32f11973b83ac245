"""What the host makes of "notify": the "present" command a broker receives,
and what the agent hears back for each kind of broker answer."""
import base64
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from corvalane_testing import frames, keeper as keeper_socket, paths
from corvalane_testing.desktop import wait_until
from hosting import (
    RUNTIME,
    activation_message,
    connect,
    is_stand_in_of,
    notify_message,
    process_exists,
    read_reply,
    request,
    run_agents,
    run_notify,
    unreaped_brokers,
    zombie_children,
)

PRESENT_KEYS = {"version", "operation", "notification_id", "native_group", "title", "visible_summary", "attribution"}


def is_canonical_id(text):
    """Unpadded base64url of 16 bytes that encodes back to itself."""
    if len(text) != 22:
        return False
    try:
        raw = base64.urlsafe_b64decode(text + "==")
    except ValueError:
        return False
    return len(raw) == 16 and base64.urlsafe_b64encode(raw).decode().rstrip("=") == text


def test_notify_becomes_one_present_command(host, home):
    (home / "project").mkdir()
    assert run_notify(home, title="Build finished", summary="All 12 tests passed", cwd=home / "project") == (
        "delivered", 0)

    (entry,) = host.commands("present")
    command = entry["command"]
    assert set(command) == PRESENT_KEYS
    assert command["version"] == 1 and command["operation"] == "present"
    assert is_canonical_id(command["notification_id"])
    assert command["native_group"] == RUNTIME
    assert command["title"] == "Build finished"
    assert command["visible_summary"] == "All 12 tests passed"
    # The program that ran the tool (this test's Python, running pytest as a
    # module) and where, home as "~".
    assert command["attribution"] == "pytest in ~/project"

    event = host.wait_for(lambda e: e["event"] == "notify")
    assert event["notification_id"] == command["notification_id"]
    assert event["runtime"] == RUNTIME[:8]
    assert event["outcome"] == "delivered"


def test_notification_ids_are_fresh_for_every_notify(host, home):
    for n in range(30):
        assert run_notify(home, title=f"n{n}")[0] == "delivered"
    ids = [entry["command"]["notification_id"] for entry in host.commands("present")]
    assert len(set(ids)) == 30
    assert all(is_canonical_id(i) for i in ids)


LONG_TITLE = "t" * 121
LONG_SUMMARY = "s" * 501


@pytest.mark.parametrize(
    "title, summary, shown_title, shown_summary",
    [
        ("Tab\there", "keep\ttab", "Tab here", "keep\ttab"),
        ("two\nlines", "two\r\nlines\rthree", "two lines", "two\nlines\nthree"),
        ("bell\x07 esc\x1b[0m", "nul\x01 del\x7f", "bell  esc [0m", "nul  del"),
        ("zero\u200bwidth \u202eflip", "soft\u00adhyphen", "zerowidth flip", "softhyphen"),
        ("", "", "(no title)", "(no summary)"),
        (" \t \n", "\u2028 \u00a0", "(no title)", "(no summary)"),
        ("  spaced  ", "\n\nbody\n\n", "spaced", "body"),
        (LONG_TITLE, LONG_SUMMARY, "t" * 119 + "\u2026", "s" * 499 + "\u2026"),
        ("e\u0301" * 121, "ok", "e\u0301" * 119 + "\u2026", "ok"),
        ("x\ufffe y", "\uffff\ufdd0 \U0010ffff", "x\ufffd y", "\ufffd\ufffd \ufffd"),
    ],
    ids=["tabs", "line-breaks", "controls", "format-characters", "empty", "blank", "trimmed", "too-long",
         "accents-count-once", "noncharacters"],
)
def test_agent_text_is_made_displayable(host, home, title, summary, shown_title, shown_summary):
    assert run_notify(home, title=title, summary=summary) == ("delivered", 0)
    (entry,) = host.commands("present")
    assert entry["command"]["title"] == shown_title
    assert entry["command"]["visible_summary"] == shown_summary


def test_an_invalid_runtime_is_unavailable_and_starts_no_broker(host):
    for runtime in ["short", RUNTIME[:-1] + "B", RUNTIME + "=", "A" * 129, "with space AAAAAAAAAAAAA"]:
        assert request(host.socket_path, notify_message(runtime=runtime)) == frames.status("unavailable")
    events = host.wait_for(lambda e: e["event"] == "notify", count=5)
    assert all(e["outcome"] == "unavailable" and e["notification_id"] is None for e in events)
    assert host.commands("present") == []


@pytest.mark.parametrize(
    "broker_reply, agent_hears",
    [
        ("delivered", "delivered"),
        ("unavailable", "unavailable"),
        ("failed", "failed"),
        ("silent", "failed"),
        ("crash", "failed"),
        ("bad-word", "failed"),
        ("bad-length", "failed"),
        ("hang", "failed"),
    ],
)
def test_the_broker_answer_becomes_the_agents(start_host, home, broker_reply, agent_hears):
    host = start_host(reply=broker_reply, env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    word, code = run_notify(home)
    assert word == agent_hears
    assert code == {"delivered": 0, "unavailable": 2, "failed": 1}[agent_hears]

    (entry,) = host.commands("present")
    event = host.wait_for(lambda e: e["event"] == "notify" and e["outcome"] is not None)
    assert event["outcome"] == agent_hears
    # Every word but "delivered" is logged with its reason.
    if agent_hears != "delivered":
        assert event["detail"], event
    # Only a presented notification can be activated.
    expected = "delivered" if agent_hears == "delivered" else "unavailable"
    reply = request(host.socket_path, activation_message("activate", entry["command"]["notification_id"]))
    assert reply == frames.status(expected)

    # Whatever the broker did, it is gone and reaped, a hung one killed.
    deadline = time.monotonic() + 5
    while (process_exists(entry["pid"]) or zombie_children(host.pid)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not process_exists(entry["pid"])
    assert zombie_children(host.pid) == []


def test_a_broker_that_cannot_be_started_fails_the_notify(start_host, home, tmp_path):
    broker = tmp_path / "broker"
    shutil.copy(paths.binary("host-test-broker"), broker)
    host = start_host(broker=str(broker))
    host.wait_for(lambda e: e["event"] == "authorize")
    wait_until(host.waiting_spares, timeout=10, what="a spare to wait")
    broker.unlink()
    # A spare started before the program went would still serve: it goes,
    # and none can take its place.
    for spare in host.waiting_spares():
        os.kill(spare, signal.SIGKILL)
    wait_until(lambda: host.waiting_spares() == [], timeout=10, what="the spare to go")
    assert run_notify(home) == ("failed", 1)
    assert host.wait_for(lambda e: e["event"] == "notify")["outcome"] == "failed"


def test_the_agent_is_answered_before_a_lingering_broker_exits(start_host, home):
    # A broker may stay alive after its answer (to hear about a click).
    host = start_host(reply="linger")
    assert run_notify(home) == ("delivered", 0)
    (entry,) = host.commands("present")
    assert process_exists(entry["pid"])
    # It is reaped once it ends on its own.
    deadline = time.monotonic() + 5
    while (process_exists(entry["pid"]) or zombie_children(host.pid)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert zombie_children(host.pid) == [] and not process_exists(entry["pid"])


def test_brokers_run_at_most_sixteen_at_a_time(start_host, home):
    host = start_host(env={"HOST_TEST_BROKER_DELAY_MS": "300"})
    results = run_agents(home, 40)
    # A slow machine may turn some away as busy; each hears what the host logged.
    assert set(results) <= {("delivered", 0), ("failed", 1)}
    events = host.wait_for(lambda e: e["event"] == "notify", count=40)
    assert sorted(e["outcome"] for e in events) == sorted(word for word, _ in results)

    # Each stand-in stamps when it got its command and when it answers; the
    # host's limit covers at least that span of every broker.
    spans = [(entry["received_ns"], entry["answering_ns"]) for entry in host.commands("present")]
    assert len(spans) > 16, "the limit was never reached"
    moments = sorted([(start, 1) for start, _ in spans] + [(end, -1) for _, end in spans])
    running = peak = 0
    for _, change in moments:
        running += change
        peak = max(peak, running)
    assert 1 < peak <= 16


@pytest.mark.parametrize("verbose", [False, True], ids=["quiet", "verbose"])
def test_notification_text_is_printed_only_when_verbose(start_host, home, verbose):
    host = start_host(args=["--verbose"] if verbose else [])
    assert run_notify(home, title="Secret title", summary="Secret summary") == ("delivered", 0)
    event = host.wait_for(lambda e: e["event"] == "notify")
    host.stop()
    everything = "".join(str(e) for e in host.events)
    assert ("Secret" in everything) == verbose
    if verbose:
        assert event["title"] == "Secret title" and event["summary"] == "Secret summary"


@pytest.mark.parametrize(
    "answer, reported",
    [("delivered", "delivered"), ("unavailable", "unavailable"), ("failed", "failed"), ("silent", "failed")],
)
def test_the_startup_authorize_is_reported(start_host, answer, reported):
    host = start_host(env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": answer})
    event = host.wait_for(lambda e: e["event"] == "authorize")
    assert event["outcome"] == reported
    assert (reported == "delivered") != bool(event.get("detail")), event
    (entry,) = host.commands("authorize")
    assert entry["command"] == {"version": 1, "operation": "authorize"}


@pytest.mark.parametrize("broker_reply", ["orphan-silent", "orphan-hang"])
def test_a_broker_without_an_answer_is_ended_with_its_process_group(start_host, home, broker_reply):
    # Each stand-in leaves a child in its process group that holds its output
    # open: one exits without answering, one hangs.
    host = start_host(reply=broker_reply, env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    results = run_agents(home, 4)
    assert results == [("failed", 1)] * 4

    entries = host.commands("present")
    assert len(entries) == 4
    left = [pid for entry in entries for pid in (entry["pid"], entry["child_pid"])]
    deadline = time.monotonic() + 10
    while (any(process_exists(pid) for pid in left) or unreaped_brokers(host) != ([], [])) and \
            time.monotonic() < deadline:
        time.sleep(0.05)
    # Nothing of theirs lingers, and every broker is reaped and forgotten: no
    # process descriptor stays open in the host but a waiting spare's.
    lingering = [pid for pid in left if process_exists(pid)]
    assert (lingering, unreaped_brokers(host)) == ([], ([], []))


@pytest.mark.parametrize("authorize, quick_runs, late, outcome", [
    ("delivered", 0, 2.0, "failed"),
    ("hang", 0, 1.2, "failed"),
    ("hang", 1, 1.2, "delivered"),
    ("delivered", 16, 1.2, "delivered"),
], ids=["past-any-allowance", "cold-host-keeps-the-whole-allowance", "one-quick-broker-shrinks-the-allowance",
        "quick-brokers-shrink-the-allowance"])
def test_a_request_too_late_to_be_served_is_refused_at_once(start_host, home, authorize, quick_runs, late, outcome):
    # The agent's clock runs from its connect: a request that arrives this
    # late cannot get a broker's answer in time and starts none. How late is
    # too late follows how long brokers have been taking; until one has
    # finished (the start-up "authorize" hangs), a broker gets a whole second,
    # as a first notification may need it.
    host = start_host(env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": authorize})
    for _ in range(quick_runs):
        assert run_notify(home) == ("delivered", 0)
    with connect(host.socket_path, timeout=10) as client:
        time.sleep(late)
        client.sendall(frames.encode(notify_message(title="late")))
        assert read_reply(client) == frames.status(outcome)
    host.wait_for(lambda e: e["event"] == "notify", count=quick_runs + 1)
    event = host.events_named("notify")[quick_runs]
    assert event["outcome"] == outcome
    started = [entry for entry in host.commands("present") if entry["command"]["title"] == "late"]
    if outcome == "failed":
        assert "busy" in event["detail"] and started == []
    else:
        assert len(started) == 1


def test_overload_is_answered_before_the_brokers_it_waits_for_are_given_up(start_host, home):
    # Sixteen hanging brokers fill every slot; the requests behind them could
    # only start once those are killed, too late to be served.
    host = start_host(reply="hang", env={"HOST_TEST_BROKER_AUTHORIZE_REPLY": "delivered"})
    host.wait_for(lambda e: e["event"] == "authorize")
    clients = [connect(host.socket_path, timeout=10) for _ in range(40)]
    try:
        for n, client in enumerate(clients):
            client.sendall(frames.encode(notify_message(title=f"n{n}")))
        assert [read_reply(client) for client in clients] == [frames.status("failed")] * 40
    finally:
        for client in clients:
            client.close()

    assert len(host.commands("present")) == 16
    events = host.wait_for(lambda e: e["event"] == "notify", count=40)
    busy = [n for n, e in enumerate(events) if "busy" in e["detail"]]
    timed_out = [n for n, e in enumerate(events) if "did not answer" in e["detail"]]
    assert len(busy) == 24 and len(timed_out) == 16
    assert max(busy) < min(timed_out)


def test_a_request_too_large_for_a_frame_is_logged_as_such(host, home):
    # corvalane-notify connects, finds the request does not fit, and closes.
    word, code = run_notify(home, summary="x" * 20000)
    assert (word, code) == ("failed", 1)
    event = host.wait_for(lambda e: e["event"] == "abandoned")
    assert "16384" in event["detail"] and "without sending a byte" in event["detail"]
    assert host.commands("present") == []


@pytest.mark.skipif(paths.built_with_vptr_check("corvalane-host"),
                    reason="UndefinedBehaviorSanitizer's vptr check ends a process that has no descriptor left")
def test_a_host_out_of_descriptors_leaves_no_broker_unreaped(host, home):
    # Lowered once the host runs, past what it planned for: a started broker
    # often finds no descriptor left for its process descriptor or its pipes
    # in the loop, and is ended and reaped then.
    planned = subprocess.run(["prlimit", f"--pid={host.pid}", "--nofile", "--noheadings", "--raw",
                              "--output=SOFT,HARD"], check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["prlimit", f"--pid={host.pid}", f"--nofile=20:{planned[1]}"], check=True)
    results = run_agents(home, 100)
    assert host.process.poll() is None, host.stderr()
    # A host with no descriptor to accept with leaves connections in its
    # backlog; once that is full too, an agent cannot connect: "unavailable".
    assert set(results) <= {("delivered", 0), ("failed", 1), ("unavailable", 2)}, results
    assert len(results) == 100
    started = [entry["pid"] for entry in host.commands("present")]
    assert started, "no broker was started"

    def settled():
        return unreaped_brokers(host) == ([], []) and not any(is_stand_in_of(pid, host) for pid in started)
    deadline = time.monotonic() + 20
    while not settled() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert unreaped_brokers(host) == ([], [])
    assert [pid for pid in started if is_stand_in_of(pid, host)] == []
    # Given its descriptors back, the host serves again once it has worked
    # through the connections left in its backlog.
    subprocess.run(["prlimit", f"--pid={host.pid}", f"--nofile={planned[0]}:{planned[1]}"], check=True)
    def served():
        heard = run_notify(home)[0]
        return None if heard == "unavailable" else heard
    word = wait_until(served, timeout=60, what="the host to accept again")
    assert word in {"delivered", "failed"}


def withdrawing_keeper(env, ignored):
    """A keeper that leaves the first `ignored` connections without a greeting
    until the test ends, and answers the rest's withdrawal with one withdrawn
    notification."""
    taken = []

    def respond(request):
        taken.append(request)
        if ignored is None or len(taken) <= ignored:
            return None
        return keeper_socket.GREETING + frames.encode({"withdrawn": 1})

    return keeper_socket.StandIn(env, respond)


@pytest.mark.parametrize("ignored, outcome, attempts", [(1, "done", 2), (2, "done", 3), (None, "not_done", 4)],
                         ids=["briefly-away", "away-longer", "never-answers"])
def test_a_withdrawal_the_keeper_could_not_take_is_asked_again_a_few_times(start_host, ignored, outcome,
                                                                        attempts):
    runtime = Path(tempfile.mkdtemp(prefix="corvalane-run-"))
    env = {"XDG_RUNTIME_DIR": str(runtime), "DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime}/no-bus"}
    keeper = withdrawing_keeper(env, ignored)
    try:
        # The broker's word never comes: what it may have shown is withdrawn.
        host = start_host(reply="silent", env=env)
        home = host.home
        assert run_notify(home) == ("failed", 1)
        (entry,) = host.commands("present")
        withdrawn = host.wait_for(lambda e: e["event"] == "withdraw", timeout=30)
        assert (withdrawn["notification_id"], withdrawn["outcome"]) == (entry["command"]["notification_id"], outcome)
        assert ("1 withdrawn" in withdrawn["detail"]) == (outcome == "done"), withdrawn
        assert f"attempt {attempts}" in withdrawn["detail"], withdrawn
        # Not forever: no further attempt, and the one result is logged once.
        time.sleep(3)
        assert keeper.requests == [{"withdraw": entry["command"]["notification_id"]}] * attempts
        assert len(host.events_named("withdraw")) == 1
    finally:
        keeper.close()
        shutil.rmtree(runtime, ignore_errors=True)
