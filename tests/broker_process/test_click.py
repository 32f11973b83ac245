"""A click on a notification after the broker that presented it has ended:
the session's keeper starts a broker that carries the click to the host and
the terminal."""
import os
import signal

import pytest

from conftest import present_command, run_broker
from corvalane_testing import frames
from corvalane_testing.desktop import (PYTHON, NOTIFICATIONS, NOTIFICATIONS_PATH, MockTerminal, process_gone,
                                      wait_until)
from corvalane_testing.testhost import ScriptedHost, reply_never, reply_status

NOTIFICATION_ID = "Q29ydmFsYW5lLW5vdGlmaWNhdGlvbg"


class Shown:
    """One notification shown through the real broker, and the session keeper holding it."""

    def __init__(self, bus, server, keepers, home, **env):
        self.bus, self.server, self.keepers = bus, server, keepers
        run = run_broker(frames.encode(present_command()), bus.env(HOME=str(home), **env))
        assert run.stderr == b""
        assert run.status == "delivered"
        [self.server_id] = [index + 1 for index, _ in enumerate(server.calls("Notify"))]
        [self.keeper] = keepers.current()
        [self.keeper_name] = bus.names_of(self.keeper)

    def emit(self, member, signature, args, to_keeper=True):
        self.server.emit(member, signature, args, destination=self.keeper_name if to_keeper else None)

    def click(self, key="default", token=None, notification_id=None, to_keeper=True):
        target = self.server_id if notification_id is None else notification_id
        if token is not None:
            self.emit("ActivationToken", "us", [target, token], to_keeper)
        self.emit("ActionInvoked", "us", [target, key], to_keeper)

    def close(self, reason=2):
        self.emit("NotificationClosed", "uu", [self.server_id, reason])

    def wait_handled(self, timeout=10):
        """Until the click's broker has ended and the keeper has let go of the notification."""
        self.keepers.wait_settled(timeout)


@pytest.fixture
def shown(bus, server, keepers, home):
    return Shown(bus, server, keepers, home)


def request(operation):
    return {"version": 1, "operation": operation, "notification_id": NOTIFICATION_ID}


@pytest.mark.parametrize("to_keeper", [True, False], ids=["sent-to-sender", "broadcast"])
def test_click_reaches_host_and_terminal(shown, terminal, home, to_keeper):
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        shown.click(token="xdg-token-42", to_keeper=to_keeper)
        host.wait_for_requests(2)
        shown.wait_handled()
    assert [connection.message for connection in host.requests] == [request("activate"), request("activation_yielded")]
    assert terminal.activations() == [{"activation-token": "xdg-token-42", "desktop-startup-id": "xdg-token-42"}]
    # The handled notification is withdrawn from the server.
    assert shown.server.calls("CloseNotification") == [[shown.server_id]]


def test_click_without_token_activates_with_empty_platform_data(shown, terminal, home):
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        shown.click()
        host.wait_for_requests(2)
        shown.wait_handled()
    assert terminal.activations() == [{}]


@pytest.mark.parametrize("answer", ["unavailable", "failed"])
def test_host_refusing_activation_gets_no_report_and_no_hand_over(shown, terminal, home, answer):
    with ScriptedHost(home, reply=reply_status(answer)) as host:
        shown.click(token="t")
        shown.wait_handled()
    assert [connection.message for connection in host.requests] == [request("activate")]
    assert terminal.activations() == []


def test_no_host_listening_still_ends_the_click(shown, terminal):
    shown.click()
    shown.wait_handled()
    assert terminal.activations() == []


def test_no_terminal_running_sends_activate_only(shown, home):
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        shown.click()
        shown.wait_handled()
    assert [connection.message for connection in host.requests] == [request("activate")]


@pytest.mark.parametrize("ending", ["other-action", "closed"])
def test_non_click_endings_send_nothing_and_end_the_keeper(shown, terminal, home, ending):
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        if ending == "other-action":
            shown.click(key="reply")
        else:
            shown.close()
        shown.wait_handled()
    assert host.connections == []
    assert terminal.activations() == []


def test_signals_for_other_notifications_are_ignored(shown, terminal, home):
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        shown.click(notification_id=shown.server_id + 100)
        shown.emit("NotificationClosed", "uu", [shown.server_id + 100, 2])
        # Signals arrive in order: once the keeper has handled its own close,
        # it has seen the foreign ones too.
        shown.close()
        shown.wait_handled()
    assert host.connections == []


def test_token_for_another_notification_is_not_handed_over(shown, terminal, home):
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        shown.emit("ActivationToken", "us", [shown.server_id + 100, "someone-elses-token"])
        shown.click()
        host.wait_for_requests(2)
        shown.wait_handled()
    assert terminal.activations() == [{}]


def test_signals_from_another_sender_are_ignored(bus, shown, terminal, home):
    impostor = bus.spawn([PYTHON, "-m", "dbusmock", "--session", "org.example.Impostor", NOTIFICATIONS_PATH,
                          NOTIFICATIONS])
    bus.wait_for_name("org.example.Impostor")
    shown.keepers.exclude(impostor.pid)
    mock = bus.connection.get_object("org.example.Impostor", NOTIFICATIONS_PATH)
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        mock.EmitSignalDetailed(NOTIFICATIONS, "ActionInvoked", "us", [shown.server_id, "default"],
                                {"destination": shown.keeper_name}, dbus_interface="org.freedesktop.DBus.Mock")
        shown.close()
        shown.wait_handled()
    assert host.connections == []


def test_terminated_keeper_takes_its_notification_along(shown):
    os.kill(shown.keeper, signal.SIGTERM)
    shown.keepers.wait_gone([shown.keeper])
    assert shown.server.calls("CloseNotification") == [[shown.server_id]]


def test_notifications_of_a_server_that_leaves_are_let_go(shown):
    shown.server.stop()
    shown.wait_handled()


def test_keeper_ends_when_the_bus_goes_away(bus, shown):
    os.kill(bus.pid, signal.SIGTERM)
    wait_until(lambda: process_gone(bus.pid), what="the bus to end")
    shown.keepers.wait_gone([shown.keeper])


def test_click_while_host_is_silent_still_ends(shown, terminal, home):
    # The activation request gives up after its own time limit; nothing follows.
    with ScriptedHost(home, reply=reply_never()) as host:
        shown.click()
        host.wait_for_connections(1)
        shown.wait_handled(timeout=20)
    assert terminal.activations() == []


@pytest.mark.parametrize("named, konsole_activations, gnome_activations", [
    ("org.kde.konsole", 1, 0),
    # Not a well-known name: the default terminal takes the click.
    (":1.5", 0, 1),
    ("org..kde", 0, 1),
], ids=["konsole", "unique-name", "malformed"])
def test_click_goes_to_the_terminal_the_host_named(bus, server, keepers, terminal, home, named, konsole_activations,
                                                   gnome_activations):
    konsole = MockTerminal(bus, "org.kde.konsole", "/org/kde/konsole")
    keepers.exclude(konsole.process.pid)
    shown = Shown(bus, server, keepers, home, CORVALANE_TERMINAL_APPLICATION=named)
    with ScriptedHost(home, reply=reply_status("delivered")) as host:
        shown.click()
        host.wait_for_requests(2)
        shown.wait_handled()
    assert len(konsole.activations()) == konsole_activations
    assert len(terminal.activations()) == gnome_activations
    konsole.process.terminate()
    konsole.process.wait(10)
