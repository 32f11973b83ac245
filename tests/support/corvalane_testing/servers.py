"""Real notification servers on a test's private session bus, one class each
with what the server matrix needs: start, the text shown, a click on the
notification, closing it, a screenshot, stop.

Each reads the text back through the server's own interface where it has
one (dunst runs a script per notification, makoctl lists them); xfce4-notifyd
and lxqt-notificationd have none, so for them it is the Notify call the
server received on the bus, and the screenshot shows what it drew."""
import json
import os
import subprocess
from pathlib import Path

import dbus

from corvalane_testing.desktop import (NOTIFICATIONS, NOTIFICATIONS_PATH, PYTHON, PrivateBus, RealDesktop, VirtualScreen,
                                       screenshot, stop, wait_until)
from corvalane_testing.gnome import GnomeShell

WINDOW = Path(__file__).parents[2] / "click" / "window.py"


def x11_window(display, window_class, timeout=10.0):
    """The geometry (x, y, width, height) of the one visible window of that class."""
    env = dict(os.environ, DISPLAY=display)

    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", window_class], env=env,
                               capture_output=True, text=True).stdout.split()
        return found[-1] if found else None

    window = wait_until(find, timeout, what=f"a {window_class} window")
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, check=True,
                           capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in shell.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def pointer_click(display, x, y, button=1):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)],
                   env=dict(os.environ, DISPLAY=display), check=True, capture_output=True)


class BusCalls:
    """The method calls addressed to a bus name, as its owner receives them
    (busctl as a bus monitor)."""

    def __init__(self, bus: PrivateBus, name):
        self.name = name
        self.log = Path(bus.dir.name) / f"calls-to-{name}.jsonl"
        with self.log.open("w") as sink:
            self.process = subprocess.Popen(
                ["busctl", f"--address={bus.address}", "--json=short", "monitor", name],
                stdout=sink, stderr=subprocess.DEVNULL)
        # Ready once it sees a call made after it started (dbus-python
        # addresses it to the name's unique owner).
        peer = bus.connection.get_object(name, "/")

        def sees_a_call():
            peer.Ping(dbus_interface="org.freedesktop.DBus.Peer")
            return any(call["member"] == "Ping" for call in self._calls())

        wait_until(sees_a_call, 10, interval=0.1, what="the bus monitor")

    def _calls(self):
        messages = (json.loads(line) for line in self.log.read_text().splitlines())
        return [message for message in messages if message.get("type") == "method_call"]

    def arguments(self, member):
        """The arguments of each call of `member` addressed to the name itself,
        in order. (GNOME Shell's notification service passes each Notify on
        to the shell as one of its own, addressed to the shell.)"""
        return [call["payload"]["data"] for call in self._calls()
                if (call["member"], call.get("destination")) == (member, self.name)]

    def stop(self):
        stop(self.process)


class NotifyCalls(BusCalls):
    """The Notify calls the notification server receives."""

    def __init__(self, bus: PrivateBus):
        super().__init__(bus, NOTIFICATIONS)

    def texts(self):
        return [(arguments[3], arguments[4]) for arguments in self.arguments("Notify")]


class Dunst:
    name = "dunst"
    RECORD = """
[record]
    appname = Corvalane
    script = {script}
"""

    def __init__(self, bus: PrivateBus):
        self.record = Path(bus.dir.name) / "dunst-shown"
        script = Path(bus.dir.name) / "dunst-record"
        script.write_text(f'#!/bin/sh\nprintf "%s\\0%s\\0" "$DUNST_SUMMARY" "$DUNST_BODY" >> {self.record}\n')
        script.chmod(0o755)
        self.desktop = RealDesktop(bus, self.RECORD.format(script=script))
        self.pids = {self.desktop.dunst.pid}

    def shown(self) -> int:
        return self.desktop.displayed()

    def texts(self):
        if not self.record.exists():
            return []
        fields = self.record.read_text().split("\0")[:-1]
        return list(zip(fields[0::2], fields[1::2]))

    def click(self):
        # The test's dunst configuration: a left click is the default action.
        x, y, width, height = x11_window(self.desktop.display, "Dunst")
        pointer_click(self.desktop.display, x + width // 2, y + height // 2)

    def close(self):
        # dunst's default: a right click closes (all notifications; there is one).
        x, y, width, height = x11_window(self.desktop.display, "Dunst")
        pointer_click(self.desktop.display, x + width // 2, y + height // 2, button=3)

    def screenshot(self, path):
        return self.desktop.screenshot(path)

    def stop(self):
        self.desktop.close()


class X11Server:
    """A server that draws on Xvfb, found by its window class; Notify calls recorded."""
    command: list
    window_class: str
    # A freshly started server's first Notify is slow (measured on a loaded
    # machine: lxqt-notificationd 1.8-2.5 s, xfce4-notifyd over 0.7 s), which
    # can be longer than the broker waits; one notification shown and closed
    # before the test makes it a running desktop's server.

    def __init__(self, bus: PrivateBus):
        self.bus = bus
        self.screen = self.process = self.calls = None
        try:
            self.screen = VirtualScreen()
            home = Path(bus.dir.name) / f"{self.name}-home"
            home.mkdir()
            self.process = subprocess.Popen(self.command, env=bus.env(DISPLAY=self.screen.display, HOME=str(home),
                                                                      XDG_CONFIG_HOME=str(home / "config")),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            bus.wait_for_name(NOTIFICATIONS, timeout=20)
            self._warm_up()
            self.calls = NotifyCalls(bus)
        except BaseException:
            self.stop()
            raise
        self.pids = {self.process.pid, self.calls.process.pid}

    def _warm_up(self):
        server = dbus.Interface(self.bus.connection.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH), NOTIFICATIONS)
        notification = server.Notify("warm-up", 0, "", "warm-up", "", [], {}, -1, timeout=30)
        server.CloseNotification(notification, timeout=30)
        wait_until(lambda: self.shown() == 0, what=f"{self.name} to close its first notification")

    def shown(self) -> int:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", self.window_class],
                               env=dict(os.environ, DISPLAY=self.screen.display), capture_output=True, text=True)
        return len(found.stdout.split())

    def texts(self):
        return self.calls.texts()

    def window(self):
        return x11_window(self.screen.display, self.window_class)

    def screenshot(self, path):
        return self.screen.screenshot(path)

    def stop(self):
        if self.process is not None:
            stop(self.process)
        if self.calls is not None:
            self.calls.stop()
        if self.screen is not None:
            self.screen.close()


class Xfce4Notifyd(X11Server):
    """A click on the body only dismisses; the "Open" button at the bubble's
    lower right is the default action."""
    name = "xfce4-notifyd"
    command = ["/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"]
    window_class = "xfce4-notifyd"

    def click(self):
        x, y, width, height = self.window()
        pointer_click(self.screen.display, x + width - 40, y + height - 30)

    def close(self):
        x, y, width, height = self.window()
        pointer_click(self.screen.display, x + 30, y + 20)


class LxqtNotificationd(X11Server):
    """A click on the body is the default action; the x at the upper right closes."""
    name = "lxqt-notificationd"
    command = ["lxqt-notificationd"]
    window_class = "lxqt-notificationd"

    def click(self):
        x, y, width, height = self.window()
        pointer_click(self.screen.display, x + width // 3, y + height // 2)

    def close(self):
        x, y, width, height = self.window()
        pointer_click(self.screen.display, x + width - 20, y + 20)


class MakoOnSway:
    """mako on headless sway. sway refuses to run as root: it runs as nobody
    with a runtime directory of its own; mako (on the test's bus), grim and
    other clients reach its sockets as root. makoctl invokes the default
    action as mako's click binding does. `env` is a client's environment,
    SWAYSOCK included."""
    name = "mako"
    NOBODY = 65534

    def __init__(self, bus: PrivateBus):
        self.bus = bus
        base = Path(bus.dir.name)
        base.chmod(0o711)
        self.runtime = base / "wayland"
        self.runtime.mkdir(mode=0o700)
        os.chown(self.runtime, self.NOBODY, self.NOBODY)
        config = base / "sway.conf"
        config.write_text("output HEADLESS-1 resolution 1024x768\n")
        config.chmod(0o644)
        self.sway = self.mako = None
        try:
            self.sway = subprocess.Popen(
                ["setpriv", f"--reuid={self.NOBODY}", f"--regid={self.NOBODY}", "--clear-groups", "sway", "-c",
                 str(config)],
                env={"PATH": os.environ["PATH"], "HOME": str(self.runtime), "XDG_RUNTIME_DIR": str(self.runtime),
                     "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"},
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            socket = wait_until(self._wayland_socket, 20, what="sway's Wayland socket")
            ipc = wait_until(lambda: next(self.runtime.glob("sway-ipc.*.sock"), None), 20, what="sway's IPC socket")
            self.env = bus.env(XDG_RUNTIME_DIR=str(self.runtime), WAYLAND_DISPLAY=socket, SWAYSOCK=str(ipc))
            self.mako = subprocess.Popen(["mako"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            bus.wait_for_name(NOTIFICATIONS, timeout=20)
        except BaseException:
            self.stop()
            raise
        self.pids = {self.mako.pid}

    def _wayland_socket(self):
        if self.sway.poll() is not None:
            raise RuntimeError("sway exited")
        for entry in os.listdir(self.runtime):
            if entry.startswith("wayland-") and not entry.endswith(".lock"):
                return entry
        return None

    def makoctl(self, *args) -> str:
        return subprocess.run(["makoctl", *args], env=self.env, check=True, capture_output=True, text=True).stdout

    def windows(self):
        """sway's application windows, as its tree lists them: [{"id", "pid", "name", "focused"}]."""
        tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree", "--raw"], env=self.env, check=True,
                                         capture_output=True, text=True, timeout=30).stdout)
        found, waiting = [], [tree]
        while waiting:
            node = waiting.pop()
            if node.get("pid"):
                found.append({key: node.get(key) for key in ("id", "pid", "name", "focused")})
            waiting.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def focused(self):
        """The name of the window that has the focus, or None."""
        return next((window["name"] for window in self.windows() if window["focused"]), None)

    def focus(self, name):
        subprocess.run(["swaymsg", f'[title="^{name}$"] focus'], env=self.env, check=True, capture_output=True,
                       timeout=30)

    def listed(self):
        """What mako shows, from its own interface (makoctl's list prints JSON
        before 1.9 and text from then on)."""
        mako = self.bus.connection.get_object(NOTIFICATIONS, "/fr/emersion/Mako")
        return [{str(key): value for key, value in entry.items()}
                for entry in mako.ListNotifications(dbus_interface="fr.emersion.Mako", timeout=30)]

    def shown(self) -> int:
        return len(self.listed())

    def texts(self):
        return [(str(entry["summary"]), str(entry["body"])) for entry in self.listed()]

    def click(self):
        self.makoctl("invoke", "default")

    def close(self):
        self.makoctl("dismiss")

    def screenshot(self, path):
        return screenshot(["grim", str(path)], path, env=self.env)

    def stop(self):
        for process in (self.mako, self.sway):
            if process is not None:
                stop(process)


CENTRED_WINDOWS = """[org/gnome/mutter]
center-new-windows=true
"""


class GnomeShellServer(GnomeShell):
    """GNOME Shell headless. It has no interface listing its notifications:
    the text is the Notify call it received, and a banner is on screen when
    the strip where banners drop differs from the settled screen. A click on
    the banner's body is the default action; the x at its upper right,
    shown under the pointer, closes it."""

    def __init__(self, bus: PrivateBus):
        self.calls = None
        self.window = None
        # The window opens in the middle, away from the strip where banners
        # drop: how it is drawn (focused or not) must not look like a banner.
        super().__init__(bus, settings=CENTRED_WINDOWS)
        try:
            self.calls = NotifyCalls(bus)
            # With no window open the shell can go back to its overview, where
            # a banner cannot be told from the settled screen: keep one open.
            self.window = subprocess.Popen([PYTHON, str(WINDOW), "matrix-window"], env=self.wayland_env(),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: any(window["title"] == "matrix-window" for window in self.windows().values()),
                       what="a window on the shell")
            self.settle()
        except BaseException:
            self.stop()
            raise
        self.pids = self.pids | {self.calls.process.pid, self.window.pid}
        self.shot = Path(bus.dir.name) / "banner.png"

    def shown(self) -> int:
        return 0 if self.banner(self.shot) is None else 1

    def texts(self):
        return self.calls.texts()

    def click(self):
        x, y, width, height = wait_until(lambda: self.banner(self.shot), what="the banner")
        super().click(x + width // 2, y + height // 2)

    def close(self):
        x, y, width, height = wait_until(lambda: self.banner(self.shot), what="the banner")
        super().click(x + width - 16, y + 16)

    def stop(self):
        if self.window is not None and self.window.poll() is None:
            self.window.terminate()
            self.window.wait(timeout=30)
        if self.calls is not None:
            self.calls.stop()
        super().stop()


# The matrix: a server is one class and one entry here.
SERVERS = {server.name: server
           for server in (Dunst, Xfce4Notifyd, LxqtNotificationd, MakoOnSway, GnomeShellServer)}
