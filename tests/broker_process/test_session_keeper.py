"""One keeper per session bus: brokers started at once share one keeper, a
keeper that died is replaced, and each click carries its own notification's
terminal."""
import os
import signal
import socket
import subprocess

from conftest import present_command
from corvalane_testing import frames, keeper, paths
from corvalane_testing.desktop import MockTerminal, wait_until
from corvalane_testing.testhost import ScriptedHost, reply_status

IDENTIFIERS = [f"{letter * 21}A" for letter in "ABCDEFGHIJKLMNOP"]


def start_broker(env, identifier):
    process = subprocess.Popen([paths.binary("CorvalaneNotificationBroker")], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    process.stdin.write(frames.encode(present_command(notification_id=identifier)))
    process.stdin.close()
    return process


def finish(process):
    try:
        stdout, stderr = process.stdout.read(), process.stderr.read()
        process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert stderr == b""
    return frames.decode(stdout)["status"]


def test_brokers_started_at_once_share_one_keeper(bus, server, keepers):
    env = bus.env()
    brokers = [start_broker(env, identifier) for identifier in IDENTIFIERS]
    assert [finish(broker) for broker in brokers] == ["delivered"] * len(IDENTIFIERS)
    assert len(server.calls("Notify")) == len(IDENTIFIERS)
    assert len(keepers.current()) == 1
    assert keepers.held() == len(IDENTIFIERS)


def test_a_killed_keeper_is_replaced_by_the_next_broker(bus, server, keepers):
    env = bus.env()
    assert finish(start_broker(env, IDENTIFIERS[0])) == "delivered"
    [first] = keepers.current()
    os.kill(first, signal.SIGKILL)
    keepers.wait_gone([first])
    # Its socket file is left behind; the next broker takes over the place.
    assert keeper.socket_path(env).exists()
    assert finish(start_broker(env, IDENTIFIERS[1])) == "delivered"
    [second] = keepers.current()
    assert second != first
    assert len(server.calls("Notify")) == 2
    # It took over what the killed one showed, from that one's record.
    assert keepers.held() == 2


def test_each_click_carries_its_own_notifications_terminal(bus, server, keepers, terminal, home):
    first = MockTerminal(bus, "org.example.FirstTerminal", "/org/example/FirstTerminal")
    keepers.exclude(first.process.pid)
    terminals = ["org.example.FirstTerminal", None, "not a bus name"]
    for identifier, named in zip(IDENTIFIERS, terminals):
        env = bus.env(HOME=str(home))
        if named is not None:
            env[keeper.TERMINAL_ENVIRONMENT] = named
        assert finish(start_broker(env, identifier)) == "delivered"
    [keeper_pid] = keepers.current()
    [name] = bus.names_of(keeper_pid)

    def activations():
        return len(first.activations()), len(terminal.activations())

    # The first broker started the keeper: its terminal stays with its own
    # notification and reaches no other click, which goes to the default.
    expected = [(1, 0), (1, 1), (1, 2)]
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        for index, counts in enumerate(expected):
            server.emit("ActionInvoked", "us", [index + 1, "default"], destination=name)
            # "activate" and "activation_yielded"
            host.wait_for_requests(2 * (index + 1), timeout=20)
            wait_until(lambda: activations() == counts, 20, what=f"activations {counts}")
    keepers.wait_settled()
    assert activations() == expected[-1]
    assert sorted(call[0] for call in server.calls("CloseNotification")) == [1, 2, 3]
    first.process.terminate()
    first.process.wait(10)


def test_the_keeper_after_a_killed_one_answers_for_what_that_one_showed(bus, server, keepers):
    """The killed keeper's record names what it showed: the next one keeps
    what was confirmed, takes a confirmation or a repeated request for what
    was not, and closes the rest once their brokers could no longer confirm."""
    env = bus.env()
    confirmed, unconfirmed, confirmed_later, asked_again, after = IDENTIFIERS[:5]
    assert finish(start_broker(env, confirmed)) == "delivered"
    [first] = keepers.current()
    # Brokers that have the keeper's "shown" and have not confirmed it yet.
    waiting = {}
    for identifier in (unconfirmed, confirmed_later, asked_again):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(10)
        sock.connect(os.fsencode(keeper.socket_path(env)))
        sock.sendall(frames.encode(dict(keeper_request(identifier), bus=env["DBUS_SESSION_BUS_ADDRESS"])))
        assert frames.read_exact(sock, 1) == keeper.GREETING
        waiting[identifier] = (sock, frames.read_frame(sock)["id"])
    os.kill(first, signal.SIGKILL)
    keepers.wait_gone([first])
    for sock, _ in waiting.values():
        sock.close()

    assert finish(start_broker(env, after)) == "delivered"
    assert ask(env, {"confirm": confirmed_later}) == {"confirmed": True}
    # Asked again, it is the one already shown: no second Notify.
    assert keeper.hand(env, keeper_request(asked_again)) == {"id": waiting[asked_again][1]}
    assert len(server.calls("Notify")) == 5
    # The one nobody confirmed goes once its broker's time is up.
    wait_until(lambda: [int(args[0]) for args in server.calls("CloseNotification")] == [waiting[unconfirmed][1]],
               timeout=20, what="the unconfirmed notification to be closed")
    assert keepers.held() == 4
    assert ask(env, {"confirm": unconfirmed}) == {"confirmed": False}


def keeper_request(identifier):
    return {"identifier": identifier, "title": "Build finished", "body": "All tests passed.", "subtitle": "Agent",
            "thread": "cnVudGltZS1pZGVudGlmaWVyLTAx"}


def ask(env, message):
    """One request on the keeper's socket and its answer frame."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(10)
        sock.connect(os.fsencode(keeper.socket_path(env)))
        sock.sendall(frames.encode(message))
        assert frames.read_exact(sock, 1) == keeper.GREETING
        return frames.read_frame(sock)
