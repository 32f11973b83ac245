"""Many agents at once, through the real broker to a notification server on a
private bus: every agent hears exactly one word, and the word is true. More
agents come at once than this host serves in time on a small machine (and
than the private bus may take connections of one user, each shown
notification keeping one), so some are turned away; which ones, and how many,
is not the point: what is shown is exactly what was reported delivered."""
import collections
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from corvalane_testing import frames, keeper as keeper_socket, paths
from corvalane_testing.desktop import MockNotificationServer, PrivateBus, process_gone, wait_until
from hosting import RUNTIME, activation_message, connect, notify_message, pidfds, read_reply, request, zombie_children

CLIENTS = 300
KILLED_BURST = 60
EXIT_STATUS = {"delivered": 0, "failed": 1, "unavailable": 2}
TITLE = re.compile(r"load-(\d{4})")


@pytest.fixture
def desktop():
    bus = PrivateBus()
    server = MockNotificationServer(bus)
    yield bus, server
    # Whatever the test left: its notifications closed, so their keepers end.
    if server.process.poll() is None:
        for notification_id in range(1, len(server.calls("Notify")) + 1):
            server.emit("NotificationClosed", "uu", [notification_id, 2])
    bus.close()


def broker_processes(bus):
    """Live brokers and keepers on this test's bus (found through their
    environment, so that other tests' processes are never counted)."""
    marker = f"DBUS_SESSION_BUS_ADDRESS={bus.address}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if not os.readlink(entry / "exe").endswith("/CorvalaneNotificationBroker"):
                continue
            if marker not in (entry / "environ").read_bytes().split(b"\0"):
                continue
        except OSError:
            continue
        if not process_gone(int(entry.name)):
            found.append(int(entry.name))
    return found


def shown_titles(server):
    """Client numbers of the notifications on the server: the Notify calls
    (the mock numbers them 1, 2, ... in call order) not closed again."""
    notified = {}
    for number, args in enumerate(server.calls("Notify"), start=1):
        match = TITLE.search(str(args[3]) + " " + str(args[4]))
        assert match, f"a notification that no client sent: {args}"
        assert int(match.group(1)) not in notified.values(), f"shown twice: {args}"
        notified[number] = int(match.group(1))
    closed = {int(args[0]) for args in server.calls("CloseNotification")}
    return {client for number, client in notified.items() if number not in closed}, set(notified.values())


def test_every_agent_hears_one_true_word(start_host, home, desktop):
    bus, server = desktop
    runtime_dir = tempfile.mkdtemp(prefix="corvalane-run-")
    # The agents share one runtime: each of their notifications is to stay.
    host = start_host(broker=paths.binary("CorvalaneNotificationBroker"), args=["--no-replace"],
                      env={"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir})
    host.wait_for(lambda e: e["event"] == "authorize", timeout=30)

    agent_env = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    agent_env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    notify = paths.binary("corvalane-notify")
    agents = [
        subprocess.Popen([notify, "--title", f"load-{n:04d}", "--summary", "conservation"], env=agent_env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for n in range(CLIENTS)
    ]
    words = {}
    for n, agent in enumerate(agents):
        out, err = agent.communicate(timeout=60)
        lines = out.decode().splitlines()
        assert len(lines) == 1 and lines[0] in EXIT_STATUS, (n, out, err)
        assert agent.returncode == EXIT_STATUS[lines[0]], (n, lines, agent.returncode)
        assert err == b""
        words[n] = lines[0]
    delivered = {n for n, word in words.items() if word == "delivered"}
    assert set(words.values()) <= {"delivered", "failed"}

    # Each agent's request was logged once, under a fresh id. A "delivered"
    # the agent no longer waited for (its own time ran out first, as it may
    # on a starved machine) is withdrawn, and what the rest heard is what the
    # host logged.
    events = host.wait_for(lambda e: e["event"] == "notify", count=CLIENTS, timeout=30)
    logged = collections.Counter(e["outcome"] for e in events)

    def unheard():
        return [e for e in list(host.events) if e["event"] == "withdraw" and "did not take" in e.get("detail", "")]
    wait_until(lambda: logged["delivered"] - len(unheard()) == len(delivered), timeout=30,
               what="every unheard \"delivered\" to be withdrawn")
    assert all(e["outcome"] == "done" for e in unheard()), unheard()
    assert logged["failed"] + len(unheard()) == collections.Counter(words.values())["failed"]
    print("agents heard:", dict(collections.Counter(words.values())),
          "why not:", dict(collections.Counter(e.get("detail", "the broker said so") for e in events if e["outcome"] != "delivered")))
    ids = [e["notification_id"] for e in events]
    assert len(set(ids)) == CLIENTS

    # "delivered" was said only after the server had it, and it stays there.
    shown, notified = shown_titles(server)
    assert delivered <= shown
    # A notification shown for an agent that heard "failed" is withdrawn by
    # its keeper; wait for those that are still on their way out.
    wait_until(lambda: shown_titles(server)[0] == delivered, timeout=30,
               what=f"the shown set to equal the delivered set (shown extra: {shown - delivered})")
    # Brokers are gone and reaped; the session's one keeper holds exactly the
    # delivered notifications.
    keeper_env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir}

    def keepers():
        return [pid for pid in broker_processes(bus) if keeper_socket.mode_of(pid) == "keeper"]
    wait_until(lambda: broker_processes(bus) == keepers(), timeout=30, what="brokers to end")
    assert zombie_children(host.pid) == [] and pidfds(host.pid) == []
    if not delivered:
        # A machine too starved to deliver anything in time (a sanitizer
        # build under load): every word was "failed" and nothing is shown.
        assert shown_titles(server)[0] == set()
        assert len(keepers()) <= 1
        bus.close()
        wait_until(lambda: broker_processes(bus) == [], timeout=30, what="the keeper to end with its bus")
        shutil.rmtree(runtime_dir)
        return
    [keeper] = keepers()
    assert keeper_socket.held(keeper_env) == len(delivered)
    assert shown_titles(server)[0] == delivered

    # The user dismisses the rest: the keeper lets go of everything, and
    # nothing of this bus is left running once the bus ends.
    for number, _ in enumerate(server.calls("Notify"), start=1):
        server.emit("NotificationClosed", "uu", [number, 2])
    wait_until(lambda: keeper_socket.held(keeper_env) == 0, timeout=30, what="the keeper to let go")
    assert broker_processes(bus) == [keeper]
    assert bus.client_pids(exclude={server.process.pid}) == {keeper}
    bus.close()
    wait_until(lambda: broker_processes(bus) == [], timeout=30, what="the keeper to end with its bus")
    shutil.rmtree(runtime_dir)


def test_a_delivered_nobody_heard_is_withdrawn(start_host, home, desktop):
    """A starved host (stopped here) answers after its agent gave up: the
    agent printed "failed", so the notification must not stay on screen."""
    bus, server = desktop
    runtime_dir = tempfile.mkdtemp(prefix="corvalane-run-")
    keeper_env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir}
    host = start_host(broker=paths.binary("CorvalaneNotificationBroker"), env=keeper_env)
    host.wait_for(lambda e: e["event"] == "authorize", timeout=30)

    agent_env = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    os.kill(host.pid, signal.SIGSTOP)
    try:
        agent = subprocess.run([paths.binary("corvalane-notify"), "--title", "load-0001", "--summary", "late"],
                               env=agent_env, capture_output=True, timeout=30)
    finally:
        os.kill(host.pid, signal.SIGCONT)
    assert (agent.stdout, agent.returncode) == (b"failed\n", 1)

    # The broker's "delivered" came too late to be passed on: unconfirmed, it
    # is withdrawn by the keeper, whether or not the host's withdrawal finds
    # it still there.
    notify = host.wait_for(lambda e: e["event"] == "notify", timeout=30)
    withdrawn = host.wait_for(lambda e: e["event"] == "withdraw", timeout=30)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done")
    wait_until(lambda: shown_titles(server) == (set(), {1}), timeout=30, what="the notification to be closed")
    assert keeper_socket.held(keeper_env) == 0
    # Gone from the screen, it can no longer be clicked.
    reply = request(host.socket_path, activation_message("activate", notify["notification_id"]))
    assert reply == frames.status("unavailable")
    shutil.rmtree(runtime_dir)


def test_a_broker_started_late_says_failed_before_it_is_killed(start_host, home, desktop):
    """A request that comes late leaves its broker little of the host's time;
    with a slow server the broker gives up on the keeper and says "failed"
    itself, instead of being killed with its word unknown."""
    bus, server = desktop
    runtime_dir = tempfile.mkdtemp(prefix="corvalane-run-")
    host = start_host(broker=paths.binary("CorvalaneNotificationBroker"),
                      env={"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir})
    host.wait_for(lambda e: e["event"] == "authorize", timeout=30)
    server.slow_notify(1.5)
    with connect(host.socket_path, timeout=10) as client:
        # The host's time runs from the accept; about 1.3 s of it is left.
        time.sleep(0.7)
        client.sendall(frames.encode(notify_message(title="load-0001")))
        assert read_reply(client) == frames.status("failed")
    entry = host.wait_for(lambda e: e["event"] == "notify", timeout=30)
    assert entry["outcome"] == "failed"
    assert "did not answer in time" not in (entry.get("detail") or ""), entry
    shutil.rmtree(runtime_dir, ignore_errors=True)


def test_a_host_killed_mid_burst_leaves_shown_only_what_was_heard(start_host, home, desktop):
    """The host is killed (SIGKILL) while brokers' words are on their way to
    it: a broker's "delivered" the host never passed on must not leave its
    notification on screen, and what an agent heard as delivered stays."""
    bus, server = desktop
    runtime_dir = tempfile.mkdtemp(prefix="corvalane-run-")
    keeper_env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir}
    host = start_host(broker=paths.binary("CorvalaneNotificationBroker"), args=["--no-replace"], env=keeper_env)
    host.wait_for(lambda e: e["event"] == "authorize", timeout=30)

    agent_env = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
    agent_env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    agents = [
        subprocess.Popen([paths.binary("corvalane-notify"), "--title", f"load-{n:04d}", "--summary", "killed"],
                         env=agent_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for n in range(KILLED_BURST)
    ]
    wait_until(lambda: len(server.calls("Notify")) >= 3, timeout=60, what="the first notifications")
    os.kill(host.pid, signal.SIGKILL)
    words = {}
    for n, agent in enumerate(agents):
        out, _ = agent.communicate(timeout=60)
        words[n] = out.decode().strip()
    # An agent that first connects after the kill finds no host: "unavailable",
    # and nothing of its is shown.
    assert set(words.values()) <= {"delivered", "failed", "unavailable"}, words
    delivered = {n for n, word in words.items() if word == "delivered"}

    def keepers():
        return [pid for pid in broker_processes(bus) if keeper_socket.mode_of(pid) == "keeper"]
    wait_until(lambda: broker_processes(bus) == keepers(), timeout=30, what="brokers to end")
    # Keepers close what their brokers left unconfirmed; wait for those on
    # their way out, then the screen shows exactly what the agents heard.
    def shown():
        return shown_titles(server)[0]
    try:
        wait_until(lambda: shown() == delivered, timeout=30, what="the shown set to equal the delivered set")
    except TimeoutError:
        pass
    print("agents heard:", dict(collections.Counter(words.values())), "notified:", len(server.calls("Notify")),
          "shown, not heard:", len(shown() - delivered), "heard, not shown:", len(delivered - shown()))
    # A kill between the host's confirmation and its reply leaves the reply
    # to the broker, which holds the agent's connection too.
    assert shown() == delivered, (sorted(shown() - delivered), sorted(delivered - shown()))
    if keepers():
        assert keeper_socket.held(keeper_env) == len(delivered)
    else:
        assert not delivered
    shutil.rmtree(runtime_dir)


def start_agents(home, count, label, runtime=lambda n: RUNTIME, spread=0.0):
    """`count` corvalane-notify processes, titled LABEL-NNNN, started at once
    or evenly over `spread` seconds; agent n runs with runtime(n)."""
    notify = paths.binary("corvalane-notify")
    agents = []
    started = time.monotonic()
    for n in range(count):
        time.sleep(max(0.0, started + spread * n / count - time.monotonic()))
        env = dict(os.environ, HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=runtime(n))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        agents.append(subprocess.Popen([notify, "--title", f"{label}-{n:04d}", "--summary", "conservation"], env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    return agents


def words_of(agents):
    """Each agent's one word, checked against its exit status."""
    words = {}
    for n, agent in enumerate(agents):
        out, err = agent.communicate(timeout=60)
        lines = out.decode().splitlines()
        assert len(lines) == 1 and lines[0] in EXIT_STATUS, (n, out, err)
        assert agent.returncode == EXIT_STATUS[lines[0]] and err == b"", (n, lines, agent.returncode, err)
        words[n] = lines[0]
    return words


def keepers_of(bus):
    return [pid for pid in broker_processes(bus) if keeper_socket.mode_of(pid) == "keeper"]


def on_screen(server):
    """{server id: title} of what the mock server shows now, replayed from
    its calls in the order it took them: a Notify with a replaces_id takes
    that id, any other the next one; a closed id is gone."""
    screen, next_id = {}, 1
    for _, method, args in server.mock.GetCalls():
        if method == "Notify":
            if int(args[1]):
                notification_id = int(args[1])
            else:
                notification_id, next_id = next_id, next_id + 1
            screen[notification_id] = str(args[3])
        elif method == "CloseNotification":
            screen.pop(int(args[0]), None)
    return screen


def settled_screen(server, bus, expected, what):
    """Waits for the brokers of this bus to end and the screen to show
    `expected` (titles); returns the titles it shows."""
    wait_until(lambda: broker_processes(bus) == keepers_of(bus), timeout=60, what="brokers to end")
    try:
        wait_until(lambda: sorted(on_screen(server).values()) == sorted(expected), timeout=30, what=what)
    except TimeoutError:
        pass
    return sorted(on_screen(server).values())


def burst_under_way(start_host, home, desktop):
    """A host and CLIENTS agents at once, each one notification that stays,
    against a server that takes 3 ms a notification, and the burst under
    way: (the agents, the keeper's pid, the keeper's runtime directory)."""
    bus, server = desktop
    runtime_dir = tempfile.mkdtemp(prefix="corvalane-run-")
    host = start_host(broker=paths.binary("CorvalaneNotificationBroker"), args=["--no-replace"],
                      env={"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir})
    host.wait_for(lambda e: e["event"] == "authorize", timeout=30)
    server.pace_notify(0.003)
    agents = start_agents(home, CLIENTS, "load")
    # The host's log, not the server, which is busy with the burst.
    wait_until(lambda: len(host.events_named("notify")) >= 20, timeout=60, interval=0.001,
               what="the first notifications")
    [keeper] = keepers_of(bus)
    return agents, keeper, runtime_dir


def test_a_keeper_stopped_mid_burst_keeps_every_word_true(start_host, home, desktop):
    """The keeper is stopped for five seconds while a burst goes through it
    (a debugger, a frozen cgroup, swapping): acknowledgements and agents'
    words pile up meanwhile, and on waking it decides from what arrived."""
    bus, server = desktop
    agents, keeper, runtime_dir = burst_under_way(start_host, home, desktop)
    os.kill(keeper, signal.SIGSTOP)
    try:
        time.sleep(5)
    finally:
        os.kill(keeper, signal.SIGCONT)
    words = words_of(agents)
    delivered = sorted(f"load-{n:04d}" for n, word in words.items() if word == "delivered")
    shown = settled_screen(server, bus, delivered, "the shown set to equal the delivered set")
    print("agents heard:", dict(collections.Counter(words.values())), "notified:", len(server.calls("Notify")),
          "shown, not heard:", len(set(shown) - set(delivered)), "heard, not shown:", len(set(delivered) - set(shown)))
    assert shown == delivered, (sorted(set(shown) - set(delivered)), sorted(set(delivered) - set(shown)))
    shutil.rmtree(runtime_dir)


def test_a_keeper_killed_mid_burst_leaves_shown_only_what_was_heard(start_host, home, desktop):
    """The keeper is killed (SIGKILL) in the middle of a burst. What it had
    shown but not yet seen confirmed is in its record; the next keeper,
    started by the next broker, closes what its brokers do not stand behind.
    A broker whose keeper died before its word asks the next one, so a
    notification whose Notify was on its way when the keeper died (its id
    never known to anyone) is shown a second time rather than heard as
    "failed"."""
    bus, server = desktop
    agents, keeper, runtime_dir = burst_under_way(start_host, home, desktop)
    os.kill(keeper, signal.SIGKILL)
    words = words_of(agents)
    # The next keeper comes with the next notification, if the burst had none left.
    after = start_agents(home, 1, "next", runtime=lambda n: "bmV4dC1ydW50aW1lLWlkZW50aWZpZXI")
    assert words_of(after) == {0: "delivered"}
    delivered = sorted([f"load-{n:04d}" for n, word in words.items() if word == "delivered"] + ["next-0000"])

    def shown():
        return sorted(set(on_screen(server).values()))
    wait_until(lambda: broker_processes(bus) == keepers_of(bus), timeout=60, what="brokers to end")
    try:
        wait_until(lambda: shown() == delivered, timeout=30, what="the shown set to equal the delivered set")
    except TimeoutError:
        pass
    screen = list(on_screen(server).values())
    print("agents heard:", dict(collections.Counter(words.values())), "notified:", len(server.calls("Notify")),
          "shown, not heard:", len(set(shown()) - set(delivered)),
          "heard, not shown:", len(set(delivered) - set(shown())), "shown twice:", len(screen) - len(set(screen)))
    assert shown() == delivered, (sorted(set(shown()) - set(delivered)), sorted(set(delivered) - set(shown())))
    shutil.rmtree(runtime_dir)


def test_an_agents_burst_leaves_it_one_notification(start_host, home, desktop):
    """One agent's notifications arriving together replace one another as
    those arriving apart do: once every agent has its word, at most one of
    its notifications is on screen, one it heard delivered; the next one
    takes its place."""
    bus, server = desktop
    runtime_dir = tempfile.mkdtemp(prefix="corvalane-run-")
    host = start_host(broker=paths.binary("CorvalaneNotificationBroker"), args=["--verbose"],
                      env={"DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": runtime_dir})
    host.wait_for(lambda e: e["event"] == "authorize", timeout=30)
    other = "b3RoZXItcnVudGltZS1pZGVudGk"

    def clicked(title):
        """The host's answer to a click on the notification titled `title`."""
        [shown] = [e for e in host.events_named("notify") if e.get("title") == title]
        return request(host.socket_path, activation_message("activate", shown["notification_id"]))

    def runtime_of(title):
        return RUNTIME if title.startswith("one-") or int(title[-4:]) % 2 == 0 else other

    def settled(delivered):
        def fine():
            shown = list(on_screen(server).values())
            per_runtime = collections.Counter(runtime_of(title) for title in shown)
            return set(shown) <= delivered and all(count == 1 for count in per_runtime.values())
        wait_until(lambda: broker_processes(bus) == keepers_of(bus), timeout=60, what="brokers to end")
        try:
            wait_until(fine, timeout=30, what="one notification per agent")
        except TimeoutError:
            pass
        return sorted(on_screen(server).values())

    # One agent's thirty at once; then two agents' hundred each, interleaved.
    delivered = set()
    for label, count, runtime in (("one", 30, lambda n: RUNTIME), ("two", 200, lambda n: (RUNTIME, other)[n % 2])):
        words = words_of(start_agents(home, count, label, runtime=runtime))
        delivered |= {f"{label}-{n:04d}" for n, word in words.items() if word == "delivered"}
        shown = settled(delivered)
        print(label, "agents heard:", dict(collections.Counter(words.values())), "shown:", shown)
        assert set(shown) <= delivered, shown
        assert all(count <= 1 for count in collections.Counter(map(runtime_of, shown)).values()), shown
        # What stayed on screen is what a click reaches.
        assert all(clicked(title) == frames.status("delivered") for title in shown), shown
    # The next one, alone, is the newest: it stands in the agent's place.
    assert words_of(start_agents(home, 1, "one-next")) == {0: "delivered"}
    shown = settled(delivered | {"one-next-0000"})
    assert [title for title in shown if runtime_of(title) == RUNTIME] == ["one-next-0000"], shown
    shutil.rmtree(runtime_dir)
