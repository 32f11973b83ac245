"""GNOME Shell (43, 48, 51) headless on a test's private session bus, as
the notification server of a Wayland desktop.

The shell needs a login manager on a system bus: it gets a private system
bus of its own with python3-dbusmock's logind. Settings live in a key file
of its home. The test's connection takes the well-known names of the desktop
portal and org.gnome.Screenshot on the private session bus, which is what
the shell asks of a caller of Introspect and Screenshot; pointer events come
through Mutter's RemoteDesktop as a real user's would."""
import os
import shutil
import subprocess
import time
from pathlib import Path

import dbus

from corvalane_testing.desktop import BUS_CONFIG, NOTIFICATIONS, PYTHON, PrivateBus, children, stop, wait_until

SHELL = "org.gnome.Shell"
INTROSPECT = "org.gnome.Shell.Introspect"
SCREENSHOT = "org.gnome.Shell.Screenshot"
REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
# The names the shell lets call Introspect and Screenshot.
TRUSTED_NAMES = ("org.freedesktop.impl.portal.desktop.gnome", "org.gnome.Screenshot")
WIDTH, HEIGHT = 1024, 768
BTN_LEFT = 0x110
ESCAPE = 0xff1b
NOBODY = 65534
# Banners drop below the top bar, over the overview's search entry.
TOP_BAR, BANNER_HEIGHT = 32, 118
# Start-up until the notification service answers, measured here: 2-3.3 s on
# a quiet 2-core machine, 10-12 s while other builds load it; this bound is
# a hang guard only.
START_TIMEOUT = 120
# No hot corner either: from 51 on, the pointer parked in a corner opens the
# overview.
SETTINGS = """[org/gnome/desktop/interface]
enable-animations=false
cursor-blink=false
enable-hot-corners=false
"""
# A loaded machine can keep a busy shell from answering within D-Bus's 25 s.
CALL_TIMEOUT = 120


class PrivateSystemBus:
    """A system bus of the test's own with a mock login manager on it."""

    def __init__(self, directory: Path):
        config = directory / "system-bus.conf"
        config.write_text(BUS_CONFIG.format(tmpdir=directory, servicedir=directory / "no-services")
                          .replace("<type>session</type>", "<type>system</type>"))
        out = subprocess.run(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
                              "--print-pid=1", "--nopidfile"], check=True, capture_output=True, text=True).stdout.split()
        self.address, self.pid = out[0], int(out[1])
        self.logind = None
        try:
            self.logind = subprocess.Popen([PYTHON, "-m", "dbusmock", "--system", "--template", "logind"],
                                           env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            connection = dbus.bus.BusConnection(self.address)
            try:
                wait_until(lambda: connection.name_has_owner("org.freedesktop.login1"), 30, interval=0.05,
                           what="the mock login manager")
            finally:
                connection.close()
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.logind is not None:
            stop(self.logind)
        try:
            os.kill(self.pid, 15)
        except ProcessLookupError:
            pass


class Pointer:
    """A virtual pointer of Mutter's RemoteDesktop. Motion is relative (an
    absolute one needs a screen-cast stream and PipeWire), so it first goes
    to the bottom right corner, where the screen's edges stop it; the top
    left one is the hot corner that opens the overview."""

    def __init__(self, bus: PrivateBus):
        desktop = bus.connection.get_object(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop")
        path = desktop.CreateSession(dbus_interface=REMOTE_DESKTOP, timeout=CALL_TIMEOUT)
        self.session = dbus.Interface(bus.connection.get_object(REMOTE_DESKTOP, path),
                                      REMOTE_DESKTOP + ".Session")
        self.session.Start(timeout=CALL_TIMEOUT)

    def key(self, keysym):
        self.session.NotifyKeyboardKeysym(keysym, True)
        self.session.NotifyKeyboardKeysym(keysym, False)

    def click(self, x, y):
        self.session.NotifyPointerMotionRelative(2.0 * WIDTH, 2.0 * HEIGHT)
        self.session.NotifyPointerMotionRelative(float(x - (WIDTH - 1)), float(y - (HEIGHT - 1)))
        # A press and release with time between them, as a hand makes them.
        time.sleep(0.05)
        self.session.NotifyPointerButton(BTN_LEFT, True)
        time.sleep(0.05)
        self.session.NotifyPointerButton(BTN_LEFT, False)
        # Parked where it hovers over nothing that changes how the screen looks.
        self.session.NotifyPointerMotionRelative(2.0 * WIDTH, 2.0 * HEIGHT)

    def close(self):
        try:
            self.session.Stop()
        except dbus.DBusException:
            pass


def shell_version() -> int:
    """The major version of the gnome-shell installed ("GNOME Shell 48.7" gives 48)."""
    words = subprocess.run(["gnome-shell", "--version"], check=True, capture_output=True, text=True).stdout.split()
    return int(words[-1].split(".")[0])


class GnomeShell:
    """gnome-shell --headless on the private bus `bus`, owning
    org.freedesktop.Notifications. `wayland_env()` is the environment for a
    client of its Wayland display. `extensions` are extension directories
    installed for its user before it starts, `settings` more key file
    sections (the keyfile backend is how an extension is enabled at start),
    `applications` desktop entries installed for its user, `path` more
    directories on its PATH (the shell maps a notification to a desktop entry
    only when the entry's program is found there)."""
    name = "gnome-shell"

    def __init__(self, bus: PrivateBus, extensions=(), settings="", applications=(), path=()):
        more_settings = settings
        self.bus = bus
        base = Path(bus.dir.name)
        # The shell runs as nobody: as root it opens with a banner of its own
        # about a privileged session. It reaches the bus through this directory.
        base.chmod(0o711)
        self.runtime = base / "gnome-runtime"
        self.home = base / "gnome-home"
        self.shots = base / "gnome-shots"
        for directory in (self.runtime, self.home, self.shots):
            directory.mkdir(mode=0o700)
            os.chown(directory, NOBODY, NOBODY)
        # Without a display manager the shell warns once that it cannot lock
        # the screen, unless this file says it has warned.
        (self.home / ".local/share/gnome-shell").mkdir(parents=True)
        (self.home / ".local/share/gnome-shell/lock-warning-shown").touch()
        # Settings in a file of its own: no animations, no blinking cursor,
        # so that the screen stands still between two screenshots.
        settings = self.home / ".config/glib-2.0/settings"
        settings.mkdir(parents=True)
        (settings / "keyfile").write_text(SETTINGS + more_settings)
        for directory in (".local", ".local/share", ".local/share/gnome-shell", ".config", ".config/glib-2.0",
                          ".config/glib-2.0/settings", ".config/glib-2.0/settings/keyfile"):
            os.chown(self.home / directory, NOBODY, NOBODY)
        for extension in extensions:
            shutil.copytree(extension, self.home / ".local/share/gnome-shell/extensions" / Path(extension).name)
        if applications:
            (self.home / ".local/share/applications").mkdir()
        for entry in applications:
            shutil.copy(entry, self.home / ".local/share/applications")
        self.path = ":".join([*map(str, path), os.environ["PATH"]])
        # The notification service starts on demand from the bus's own service directory.
        shutil.copy("/usr/share/dbus-1/services/org.gnome.Shell.Notifications.service", base / "services")
        self.system = self.process = self.pointer = self.trusted = None
        try:
            self.system = PrivateSystemBus(base)
            started = time.monotonic()
            self.process = subprocess.Popen(
                ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                 "gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", f"{WIDTH}x{HEIGHT}"],
                env=self._env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(self._running_and_owns(SHELL), START_TIMEOUT, interval=0.1, what="GNOME Shell on the bus")
            wait_until(self._running_and_owns(REMOTE_DESKTOP), START_TIMEOUT, interval=0.1,
                       what="Mutter's remote desktop")
            if not bus.connection.name_has_owner(NOTIFICATIONS):
                bus.connection.start_service_by_name("org.gnome.Shell.Notifications")
            wait_until(self._running_and_owns(NOTIFICATIONS), START_TIMEOUT, interval=0.1,
                       what="GNOME Shell's notification service")
            self.startup_seconds = time.monotonic() - started
            self.trusted = dbus.bus.BusConnection(bus.address)
            for name in TRUSTED_NAMES:
                self.trusted.request_name(name)
            self.pointer = Pointer(bus)
            self.settle()
        except BaseException:
            # This class's own, whatever a subclass adds to stop().
            GnomeShell.stop(self)
            raise
        self.pids = {self.process.pid, bus.pid_of(NOTIFICATIONS)}

    def _env(self, **extra):
        env = self.bus.env(**{
            "DBUS_SYSTEM_BUS_ADDRESS": self.system.address, "XDG_RUNTIME_DIR": str(self.runtime),
            "HOME": str(self.home), "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"), "GSETTINGS_BACKEND": "keyfile", "LANG": "C.UTF-8",
            "PATH": self.path, **extra})
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def _running_and_owns(self, name):
        def owned():
            if self.process.poll() is not None:
                raise RuntimeError(f"gnome-shell exited with {self.process.returncode}")
            return self.bus.connection.name_has_owner(name)
        return owned

    def wayland_env(self, **extra):
        return self._env(WAYLAND_DISPLAY="wayland-0", GDK_BACKEND="wayland", **extra)

    def windows(self):
        """The shell's windows: {id: {"title", "app-id", "wm-class", "has-focus"}}."""
        introspect = self.trusted.get_object(INTROSPECT, "/org/gnome/Shell/Introspect")
        found = introspect.GetWindows(dbus_interface=INTROSPECT, timeout=CALL_TIMEOUT)
        return {int(window): {str(key): (bool(value) if isinstance(value, dbus.Boolean) else str(value))
                              for key, value in properties.items()
                              if key in ("title", "app-id", "wm-class", "has-focus")}
                for window, properties in found.items()}

    def focused(self):
        """The window that has the focus, or None."""
        return next((window for window, properties in self.windows().items() if properties["has-focus"]), None)

    def screenshot(self, path) -> Path:
        """A PNG of the screen at `path`, taken by the shell."""
        shooter = self.trusted.get_object(SCREENSHOT, "/org/gnome/Shell/Screenshot")
        # The shell writes as its own user, into a directory of its own.
        taken = self.shots / Path(path).name
        done, written = shooter.Screenshot(False, False, str(taken), dbus_interface=SCREENSHOT,
                                         timeout=CALL_TIMEOUT)
        if not done:
            raise RuntimeError("the shell took no screenshot")
        shutil.move(written, path)
        return Path(path)

    def settle(self):
        """Leaves the overview (the shell opens in it, as after a login; with
        no window open it stays) and takes the screen once it is still as
        the picture banners are told from. After windows open or close, call
        it again before a notification."""
        # On a busy machine the key can come before the shell heeds it.
        def out_of_overview():
            if not self.overview_active():
                return True
            self.pointer.key(ESCAPE)
            return False
        wait_until(out_of_overview, START_TIMEOUT, interval=0.5, what="the shell to leave its overview")
        self.settled = self._settled()

    def overview_active(self) -> bool:
        shell = self.trusted.get_object(SHELL, "/org/gnome/Shell")
        return bool(shell.Get(SHELL, "OverviewActive", dbus_interface="org.freedesktop.DBus.Properties",
                              timeout=CALL_TIMEOUT))

    def _settled(self) -> Path:
        """A screenshot once two in a row are the same: animations are over."""
        previous = self.screenshot(self.shots.parent / "settled-0.png")
        for attempt in range(1, 100):
            current = self.screenshot(self.shots.parent / f"settled-{attempt % 2}.png")
            if self.changed_area(previous, current) is None:
                return current
            previous = current
            time.sleep(0.2)
        raise RuntimeError("the shell's screen never settled")

    def banner(self, path):
        """(x, y, width, height) of the banner on screen in a screenshot
        written to `path`, or None. Banners drop from the top centre."""
        self.screenshot(path)
        area = self.changed_area(self.settled, path, ["-crop", f"{WIDTH}x{BANNER_HEIGHT}+0+{TOP_BAR}", "+repage"])
        return area and (area[0], area[1] + TOP_BAR, area[2], area[3])

    @staticmethod
    def changed_area(before: Path, after: Path, crop=()):
        """(x, y, width, height) of what differs between two screenshots, or None."""
        geometry = subprocess.run(["convert", "(", str(before), *crop, ")", "(", str(after), *crop, ")",
                                   "-compose", "difference",
                                   "-composite",
                                   "-threshold", "5%", "-trim", "-format", "%w %h %X %Y", "info:"],
                                  check=True, capture_output=True, text=True).stdout.split()
        width, height, x, y = (int(value) for value in geometry)
        # ImageMagick trims an image without differences to one pixel.
        return None if width <= 1 and height <= 1 else (x, y, width, height)

    def click(self, x, y):
        self.pointer.click(x, y)

    def stop(self):
        if self.pointer is not None:
            self.pointer.close()
        if self.trusted is not None:
            self.trusted.close()
        if self.process is not None:
            # With the shell: what it forked, and the notification service
            # the bus started for it.
            others = [pid for pid, _ in children(self.process.pid)]
            try:
                others.append(int(self.bus.pid_of(NOTIFICATIONS)))
            except dbus.DBusException:
                pass
            stop(self.process)
            for pid in others:
                if pid != self.process.pid:
                    try:
                        os.kill(pid, 15)
                    except ProcessLookupError:
                        pass
        if self.system is not None:
            self.system.close()

