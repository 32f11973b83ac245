"""The session keeper against what it does not control: a server slow to
answer Notify or answering with an error longer than a frame, a bus client
forging the bus's own signal, same-user clients holding its socket silent.
Whatever they do, the keeper keeps serving, and a notification on screen is
one whose broker heard it was shown."""
import os
import socket
import stat
import subprocess
import time

import dbus
import dbus.lowlevel
import pytest

from conftest import present_command, run_broker
from corvalane_testing import frames, keeper
from corvalane_testing.desktop import NOTIFICATIONS, cpu_seconds, wait_until
from corvalane_testing.testhost import ScriptedHost, reply_status

FIRST = "Rmlyc3Qtbm90aWZpY2F0aW9u"
SECOND = "U2Vjb25kLW5vdGlmaWNhdGlv"
NOTIFY_SIGNATURE = "susssasa{sv}i"


def present(bus, identifier, **env):
    run = run_broker(frames.encode(present_command(notification_id=identifier)), bus.env(**env))
    assert run.stderr == b""
    return run.status


def show_first(bus, keepers, **env):
    """One notification shown through a broker: the keeper now runs (with
    `env`, which its clicks' brokers inherit). Its pid and bus name."""
    assert present(bus, FIRST, **env) == "delivered"
    [pid] = keepers.current()
    [name] = bus.names_of(pid)
    return pid, name


def closed_ids(server):
    return [int(args[0]) for args in server.calls("CloseNotification")]


def test_the_keepers_socket_admits_its_user_only(bus, server, keepers):
    show_first(bus, keepers)
    mode = os.stat(keeper.socket_path(bus.env())).st_mode
    assert stat.S_ISSOCK(mode)
    assert stat.S_IMODE(mode) == 0o600


def send_request(bus, identifier):
    """Plays a broker's part up to the keeper's greeting; returns the socket."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(20)
    sock.connect(os.fsencode(keeper.socket_path(bus.env())))
    request = {"identifier": identifier, "title": "slow", "body": "server", "subtitle": "Agent", "thread": "t",
               "bus": bus.address}
    sock.sendall(frames.encode(request))
    assert frames.read_exact(sock, 1) == keeper.GREETING
    return sock


def ask(bus, message):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(20)
        sock.connect(os.fsencode(keeper.socket_path(bus.env())))
        sock.sendall(frames.encode(message))
        assert frames.read_exact(sock, 1) == keeper.GREETING
        return frames.read_frame(sock)


# How the broker of a notification the server is slow to show stops waiting
# for it: its agent hears something else than "delivered" either way.
LEAVINGS = ["the broker leaves", "the host withdraws it"]


@pytest.mark.parametrize("leaving", LEAVINGS)
def test_a_notification_shown_after_its_broker_stopped_waiting_is_closed(bus, server, keepers, leaving):
    keeper_pid, _ = show_first(bus, keepers)
    # Longer than any broker waits; it shows the mock's second notification.
    server.mock.AddMethod(NOTIFICATIONS, "Notify", NOTIFY_SIGNATURE, "u", "import time; time.sleep(3.5); ret = 2")
    broker = send_request(bus, SECOND)
    if leaving == "the broker leaves":
        broker.close()
    else:
        # Not lost for want of an id: carried out once the server gives one.
        assert ask(bus, {"withdraw": SECOND}) == {"withdrawn": 1}
        # The broker hears a refusal, or nothing once its time is up; never "shown".
        try:
            assert "id" not in frames.read_frame(broker)
        except EOFError:
            pass
        broker.close()
    wait_until(lambda: closed_ids(server) == [2], timeout=30, what="the late notification to be closed")
    assert keepers.current() == {keeper_pid}
    assert keepers.held() == 1


def test_a_server_error_longer_than_a_frame_is_relayed_cut_short(bus, server, keepers):
    keeper_pid, _ = show_first(bus, keepers)
    server.mock.AddMethod(NOTIFICATIONS, "Notify", NOTIFY_SIGNATURE, "u",
                          'raise dbus.exceptions.DBusException("x" * 40000, '
                          'name="org.freedesktop.Notifications.Error.Refused")')
    assert present(bus, SECOND) == "failed"
    assert keepers.current() == {keeper_pid}
    # The keeper serves on, and holds what it held.
    assert keepers.held() == 1
    assert ask(bus, {"query": "refusal", "identifier": SECOND})["refusal"].startswith("org.freedesktop.Notifications.Error.Refused: xxx")
    # The third Notify the mock sees; the fixture closes ids 1, 2, 3.
    server.mock.AddMethod(NOTIFICATIONS, "Notify", NOTIFY_SIGNATURE, "u", "ret = 3")
    assert present(bus, "VGhpcmQtbm90aWZpY2F0aW9u") == "delivered"
    assert keepers.current() == {keeper_pid}
    assert keepers.held() == 2


def test_a_forged_owner_change_takes_nothing_from_the_keeper(bus, server, keepers, terminal, home):
    _, keeper_name = show_first(bus, keepers, HOME=str(home))
    # Another client of the bus sends the bus's signal "the server left"
    # straight to the keeper.
    forger = dbus.bus.BusConnection(bus.address)
    try:
        forged = dbus.lowlevel.SignalMessage("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged")
        forged.append(NOTIFICATIONS, server.unique_name, "", signature="sss")
        forged.set_destination(keeper_name)
        forger.send_message(forged)
        # The keeper's connection handles its messages in order: once it has
        # answered a call sent after the signal, it has dealt with the signal.
        forger.call_blocking(keeper_name, "/", "org.freedesktop.DBus.Peer", "Ping", "", [])
    finally:
        forger.close()
    assert keepers.held() == 1
    # The notification is still the keeper's: a click on it is carried.
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        server.emit("ActionInvoked", "us", [1, "default"], destination=keeper_name)
        host.wait_for_requests(2)
        keepers.wait_settled()
    assert closed_ids(server) == [1]


def test_silent_connections_do_not_hold_out_a_broker(bus, server, keepers):
    keeper_pid, _ = show_first(bus, keepers)
    path = os.fsencode(keeper.socket_path(bus.env()))
    # More than the keeper serves at once, for longer than a broker waits.
    silent = []
    try:
        for _ in range(700):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.setblocking(False)
            silent.append(sock)
            sock.connect(path)
        greeted = set()

        def keeper_took_its_fill():
            for sock in silent:
                if sock not in greeted:
                    try:
                        if sock.recv(1):
                            greeted.add(sock)
                    except BlockingIOError:
                        pass
            return len(greeted) >= 256
        wait_until(keeper_took_its_fill, timeout=30, what="the keeper to take silent connections")
        assert present(bus, SECOND) == "delivered"
    finally:
        for sock in silent:
            sock.close()
    assert keepers.current() == {keeper_pid}
    assert keepers.held() == 2


def test_a_keeper_out_of_descriptors_waits_and_serves_again(bus, server, keepers):
    keeper_pid, _ = show_first(bus, keepers)
    limits = ["prlimit", f"--pid={keeper_pid}", "--nofile", "--noheadings", "--raw", "--output=SOFT,HARD"]
    soft, hard = subprocess.run(limits, check=True, capture_output=True, text=True).stdout.split()
    in_use = len(os.listdir(f"/proc/{keeper_pid}/fd"))
    subprocess.run(["prlimit", f"--pid={keeper_pid}", f"--nofile={in_use}:{hard}"], check=True)
    waiting = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        # Accepted by nobody: the keeper has no descriptor for it, and no
        # connection of its own whose end would free one.
        waiting.connect(os.fsencode(keeper.socket_path(bus.env())))
        window = 2.0
        before = cpu_seconds(keeper_pid)
        time.sleep(window)
        used = cpu_seconds(keeper_pid) - before
        # Retrying a few times a second costs next to nothing; a keeper
        # spinning on its readable socket takes a core.
        assert used < window / 8, f"the keeper used {used:.2f} s of CPU in {window} s while out of descriptors"
        subprocess.run(["prlimit", f"--pid={keeper_pid}", f"--nofile={soft}:{hard}"], check=True)
        waiting.settimeout(20)
        assert frames.read_exact(waiting, 1) == keeper.GREETING
    finally:
        waiting.close()
    assert present(bus, SECOND) == "delivered"
    assert keepers.current() == {keeper_pid}
