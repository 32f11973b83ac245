"""Where the user looks, on X11 (openbox on Xvfb, dunst, xterm): a
notification is not shown while its agent's window has the focus; one shown
is withdrawn from the server (CloseNotification, through the keeper) once
the user activates its agent's window without clicking the notification, and
another agent's stays. tmux in xterm: per pane, not per window."""
import base64
import json
import os
import signal
import subprocess

import dbus
import pytest

import terminals
from corvalane_testing import paths
from corvalane_testing.desktop import wait_until
from corvalane_testing.gnome import PrivateSystemBus
from corvalane_testing.hostprocess import HostProcess
from corvalane_testing.servers import BusCalls


class Agent:
    """An agent in an xterm of its own that notifies once `go()` is called."""

    def __init__(self, world, name):
        self.world = world
        self.title = f"{name} finished"
        self.word = world.home / f"{name}-word"
        self.go_file = world.home / f"{name}-go"
        env = world.agent_env()
        env["CORVALANE_AGENT_WAIT_FOR"] = str(self.go_file)
        # An agent of its own: one runtime's newer notification would replace its older one.
        env["CORVALANE_NOTIFICATION_RUNTIME"] = runtime_of(name)
        terminals.xterm(world, f"{name}-terminal", [*world.agent_command(self.word), self.title], env)
        self.window = world.window_named(f"{name}-terminal")

    def go(self):
        """The host's notify event once the agent printed "delivered"."""
        self.go_file.touch()
        wait_until(self.word.exists, timeout=30, what="the agent's word")
        assert self.word.read_text() == "delivered"
        return self.world.host.next_event("notify", timeout=30)


def runtime_of(name):
    return base64.urlsafe_b64encode(f"agent {name}".ljust(16).encode()[:16]).decode().rstrip("=")


def activate(world, window):
    """The user gives a window the focus, as a window switcher would."""
    world.xdotool("windowactivate", "--sync", str(window))
    wait_until(lambda: world.active_window() == window, timeout=10, what=f"window {window} to be active")


def closed_titles(world):
    """The summaries of what dunst no longer shows."""
    return [entry["summary"]["data"] for entry in json.loads(world.desktop.dunstctl("history"))["data"][0]]


@pytest.fixture
def world(x11_world):
    x11_world.server_calls = BusCalls(x11_world.bus, "org.freedesktop.Notifications")
    yield x11_world
    x11_world.server_calls.stop()


def test_no_banner_while_the_agents_window_has_the_focus(world):
    agent = Agent(world, "focused")
    activate(world, agent.window)

    notify = agent.go()
    assert notify["outcome"] == "delivered", notify
    assert "not shown: the user is looking at the agent's window" in notify["detail"], notify
    assert notify["notification_id"] is None
    assert world.server_calls.arguments("Notify") == []
    assert world.desktop.displayed() == 0


def test_withdrawn_when_the_user_reaches_the_agents_window_and_only_that_one(world):
    first, second = Agent(world, "first"), Agent(world, "second")
    world.focus_other_application()
    shown = [first.go(), second.go()]
    for event in shown:
        assert event["outcome"] == "delivered", event
        assert "shown: another window has the focus" in event["detail"], event
    wait_until(lambda: world.desktop.displayed() == 2, what="both banners")

    activate(world, first.window)
    withdrawn = world.host.next_event("withdraw", timeout=30)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (shown[0]["notification_id"], "done"), withdrawn
    assert "the user reached the agent: its terminal's window has the focus" in withdrawn["detail"], withdrawn
    wait_until(lambda: world.desktop.displayed() == 1, what="the first banner to go")
    assert closed_titles(world) == [first.title]
    assert len(world.server_calls.arguments("CloseNotification")) == 1
    # The other agent's stays while the user is elsewhere.
    world.focus_other_application()
    activate(world, first.window)
    assert world.host.output.wait_for(lambda e: e["event"] == "withdraw", timeout=2, count=2) is None
    assert world.desktop.displayed() == 1


@pytest.mark.host_arguments("--when-seen", "show")
def test_shown_while_seen_when_asked_and_withdrawn_only_on_coming_back(world):
    agent = Agent(world, "looked-at")
    activate(world, agent.window)
    notify = agent.go()
    assert "shown although the user is looking at it (when-seen = show)" in notify["detail"], notify
    wait_until(lambda: world.desktop.displayed() == 1, what="the banner")
    # Still there: the user has not come to it, they were there.
    assert world.host.output.wait_for(lambda e: e["event"] == "withdraw", timeout=2) is None

    world.focus_other_application()
    activate(world, agent.window)
    withdrawn = world.host.next_event("withdraw", timeout=30)
    assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done"), withdrawn
    wait_until(lambda: world.desktop.displayed() == 0, what="the banner to go")


@pytest.mark.host_arguments("--no-withdraw-on-arrival")
def test_stays_on_arrival_when_asked(world):
    agent = Agent(world, "stays")
    world.focus_other_application()
    agent.go()
    wait_until(lambda: world.desktop.displayed() == 1, what="the banner")
    activate(world, agent.window)
    assert world.host.output.wait_for(lambda e: e["event"] == "withdraw", timeout=3) is None
    assert world.desktop.displayed() == 1


def test_per_tmux_pane_in_an_xterm(world):
    socket = str(world.home / "tmux.sock")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, *args], check=True, capture_output=True, text=True,
                              env=world.env(TERM="xterm")).stdout.strip()

    def notify_from_agent_pane(word):
        """The agent in its pane notifies; its word and the host's event."""
        tmux("respawn-pane", "-k", "-t", agent_pane, "-c", str(world.home),
             *[f"-e{name}={value}" for name, value in world.agent_env().items() if name.startswith("CORVALANE_")],
             *world.agent_command(word))
        wait_until(word.exists, timeout=30, what="the agent's word")
        assert word.read_text() == "delivered"
        return world.host.next_event("notify", timeout=30)

    # One tmux window, two panes; the agent's is the second. The client runs in an xterm.
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep", "3600")
    agent_pane = tmux("split-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:0", "sleep", "3600")
    other_pane = tmux("display-message", "-p", "-t", "work:0.0", "#{pane_id}")
    try:
        terminals.xterm(world, "tmux-client", ["tmux", "-S", socket, "attach-session", "-t", "work"], world.env())
        client = world.window_named("tmux-client")
        wait_until(lambda: tmux("list-clients", "-F", "#{session_name}") == "work", what="the client to attach")
        activate(world, client)
        tmux("select-pane", "-t", other_pane)

        # The client's window has the focus, but shows the other pane: shown.
        notify = notify_from_agent_pane(world.home / "first-word")
        assert f"shown: tmux pane {agent_pane}: " in notify["detail"], notify
        wait_until(lambda: world.desktop.displayed() == 1, what="the banner")

        # The user selects the agent's pane in the attached client.
        tmux("select-pane", "-t", agent_pane)
        withdrawn = world.host.next_event("withdraw", timeout=30)
        assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done")
        assert f"tmux pane {agent_pane} shown in its terminal's window" in withdrawn["detail"], withdrawn
        wait_until(lambda: world.desktop.displayed() == 0, what="the banner to go")

        # In the agent's pane now: the next one is not shown at all.
        notify = notify_from_agent_pane(world.home / "second-word")
        assert "not shown: the user is looking at the agent's pane" in notify["detail"], notify
        assert world.desktop.displayed() == 0

        # Back to the other pane, then a notification: shown, and it stays
        # while the other pane of the same window has the focus.
        tmux("select-pane", "-t", other_pane)
        notify = notify_from_agent_pane(world.home / "third-word")
        assert "shown: " in notify["detail"], notify
        wait_until(lambda: world.desktop.displayed() == 1, what="the third banner")
        assert world.host.output.wait_for(lambda e: e["event"] == "withdraw", timeout=2, count=2) is None
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)


def test_the_setup_check_says_how_far_where_the_user_looks_is_told(world):
    out = world.home / "check-in-xterm"
    check = f"{paths.binary('corvalane-host')} --check > {out}.part 2>&1; mv {out}.part {out}; sleep 3600"
    terminals.xterm(world, "checking", ["sh", "-c", check], world.env())
    text = wait_until(lambda: out.exists() and out.read_text(), timeout=60, what="the check in the xterm")
    assert "focus: x11 tells which window has the focus (PropertyNotify" in text, text
    assert "level for an agent in this terminal: window" in text, text

    socket = str(world.home / "tmux.sock")
    out = world.home / "check-in-tmux"
    check = f"{paths.binary('corvalane-host')} --check > {out}.part 2>&1; mv {out}.part {out}; sleep 3600"
    subprocess.run(["tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "sh", "-c", check], check=True,
                   env=world.env(TERM="xterm"))
    try:
        text = wait_until(lambda: out.exists() and out.read_text(), timeout=60, what="the check in tmux")
        assert "pane: tmux tells which pane its clients show" in text, text
        assert "level for an agent in this terminal: pane" in text, text
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)


def restart_host(world, **env):
    """The world's host again, with more in its environment."""
    assert world.host.stop() == 0
    world.host = HostProcess(world.env(**env))
    assert world.host.event("listening")


def test_a_locked_session_is_not_in_sight(world):
    system = PrivateSystemBus(world.home)
    try:
        logind = dbus.bus.BusConnection(system.address)
        manager = logind.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
        # The template's GetUser adds a number to a string; the real one answers the user's path.
        manager.AddMethod("org.freedesktop.login1.Manager", "GetUser", "u", "o",
                          'ret = "/org/freedesktop/login1/user/%d" % args[0]', dbus_interface="org.freedesktop.DBus.Mock")
        session_path = manager.AddSession("c1", "seat0", dbus.UInt32(os.geteuid()), "user", True,
                                          dbus_interface="org.freedesktop.DBus.Mock")
        user = logind.get_object("org.freedesktop.login1", f"/org/freedesktop/login1/user/{os.geteuid()}")
        user.Set("org.freedesktop.login1.User", "Display", dbus.Struct(("c1", dbus.ObjectPath(session_path))),
                 dbus_interface="org.freedesktop.DBus.Properties")
        session = logind.get_object("org.freedesktop.login1", session_path)
        session.SetLockedHint(True, dbus_interface="org.freedesktop.login1.Session")
        restart_host(world, DBUS_SYSTEM_BUS_ADDRESS=system.address)

        agent = Agent(world, "locked")
        activate(world, agent.window)
        notify = agent.go()
        assert "shown: the session is locked (LockedHint)" in notify["detail"], notify
        wait_until(lambda: world.desktop.displayed() == 1, what="the banner")

        # Unlocked, at the same window: the next one is not shown.
        session.SetLockedHint(False, dbus_interface="org.freedesktop.login1.Session")
        again = Agent(world, "unlocked")
        activate(world, again.window)
        notify = again.go()
        assert "not shown: the user is looking at the agent's window" in notify["detail"], notify
        logind.close()
    finally:
        system.close()


def test_a_desktop_that_does_not_tell_the_focus_shows_everything(world):
    # Another Wayland compositor: it has no focus source.
    restart_host(world, WAYLAND_DISPLAY="wayland-unknown")
    agent = Agent(world, "untold")
    activate(world, agent.window)
    notify = agent.go()
    assert "not shown" not in notify["detail"] and "shown: " not in notify["detail"], notify
    wait_until(lambda: world.desktop.displayed() == 1, what="the banner")
    world.focus_other_application()
    activate(world, agent.window)
    assert world.host.output.wait_for(lambda e: e["event"] == "withdraw", timeout=2) is None


def test_a_flood_of_focus_changes_holds_up_no_notification_and_no_click(world):
    held = Agent(world, "held")
    world.focus_other_application()
    held.go()
    # While the focus flips between two windows as fast as xdotool can move
    # it, a notification is answered and shown, and its click is acted on.
    a = world.window_named("held-terminal")
    terminals.xterm(world, "flipping", ["sleep", "3600"], world.env())
    b = world.window_named("flipping")
    flood = world.start(["sh", "-c", f"while :; do xdotool windowactivate {b}; xdotool windowactivate {world.window_named('other-application')}; done"],
                        env=world.env())
    try:
        agent = Agent(world, "during")
        notify = agent.go()
        assert notify["outcome"] == "delivered", notify
        wait_until(lambda: world.desktop.displayed() == 2, what="the banner during the flood")
        world.desktop.dunstctl("action", "0")
        activate_event = world.host.next_event("activate", timeout=30)
        assert activate_event["outcome"] == "delivered", activate_event
    finally:
        flood.kill()
    assert a != b


def test_a_reload_changes_what_is_done_when_seen(world):
    config = world.home / "config"
    (config / "corvalane").mkdir(parents=True)
    restart_host(world, XDG_CONFIG_HOME=str(config))
    (config / "corvalane/host.conf").write_text("when-seen = show\nwithdraw-on-arrival = off\n")
    world.host.process.send_signal(signal.SIGHUP)
    reloaded = world.host.next_event("reload", timeout=10)
    assert reloaded["outcome"] == "done", reloaded
    agent = Agent(world, "reloaded")
    activate(world, agent.window)
    notify = agent.go()
    # Nothing to decide and nothing to follow: no look at all, and a banner.
    assert "shown" not in notify["detail"], notify
    wait_until(lambda: world.desktop.displayed() == 1, what="the banner")
    world.focus_other_application()
    activate(world, agent.window)
    assert world.host.output.wait_for(lambda e: e["event"] == "withdraw", timeout=2) is None
