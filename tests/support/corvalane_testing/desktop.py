"""A private D-Bus session bus per test, with dbusmock peers standing in for
the desktop: the notification server and the terminal application."""
import json
import os
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import dbus

PYTHON = "/usr/bin/python3"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir={tmpdir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{servicedir}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
"""

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"
TERMINAL = "org.gnome.Terminal"
TERMINAL_PATH = "/org/gnome/Terminal"


def wait_until(predicate, timeout=30.0, interval=0.02, what="condition"):
    """A hang guard, not a time check: generous, since desktops on a busy
    two-core machine take seconds to react."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def stat_fields(pid: int):
    """The fields of /proc/PID/stat after the command name (the state first,
    then the parent, ...), or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except (FileNotFoundError, ProcessLookupError):
        # The process may exit between the open and the read: ESRCH.
        return None
    # The command name is parenthesised and may hold spaces.
    return text.rsplit(")", 1)[1].split()


def process_gone(pid: int) -> bool:
    """True once `pid` has exited (reaped or a zombie)."""
    fields = stat_fields(pid)
    return fields is None or fields[0] == "Z"


def cpu_seconds(pid: int, reaped_children: bool = False) -> float:
    """User + system time `pid` has used so far (with `reaped_children`: that of its
    reaped children instead)."""
    fields = stat_fields(pid)
    if fields is None:
        raise ProcessLookupError(f"process {pid} is gone")
    first = 13 if reaped_children else 11
    return (int(fields[first]) + int(fields[first + 1])) / os.sysconf("SC_CLK_TCK")


def children(pid: int):
    """The processes whose parent is `pid`, as (pid, state letter) pairs."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        fields = stat_fields(int(entry.name))
        if fields is not None and int(fields[1]) == pid:
            found.append((int(entry.name), fields[0]))
    return found


def stop(process: subprocess.Popen):
    """Ends a process the test started: politely, then not."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class PrivateBus:
    """An isolated session bus: nothing is activated on it but what a test starts."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="corvalane-bus-")
        services = Path(self.dir.name) / "services"
        services.mkdir()
        config = Path(self.dir.name) / "bus.conf"
        config.write_text(BUS_CONFIG.format(tmpdir=self.dir.name, servicedir=services))
        out = subprocess.run(
            ["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1", "--print-pid=1", "--nopidfile"],
            check=True, capture_output=True, text=True,
        ).stdout.split()
        self.address, self.pid = out[0], int(out[1])
        self.connection = dbus.bus.BusConnection(self.address)
        self.processes = []
        self.closed = False

    def env(self, **extra):
        env = dict(os.environ)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        env.pop("XDG_RUNTIME_DIR", None)
        env.update(extra)
        return env

    def spawn(self, args, **kwargs):
        process = subprocess.Popen(args, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def wait_for_name(self, name, timeout=10.0):
        wait_until(lambda: self.connection.name_has_owner(name), timeout, what=f"{name} on the bus")

    def pid_of(self, name) -> int:
        driver = self.connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        return int(driver.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus"))

    def names_of(self, pid):
        """The unique names that process `pid` holds on this bus."""
        driver = self.connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        names = []
        for name in driver.ListNames(dbus_interface="org.freedesktop.DBus"):
            if name.startswith(":"):
                try:
                    if self.pid_of(name) == pid:
                        names.append(str(name))
                except dbus.DBusException:
                    pass
        return names

    def client_pids(self, exclude=()):
        """Processes connected to this bus other than the daemon, this test and `exclude`."""
        driver = self.connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        pids = set()
        for name in driver.ListNames(dbus_interface="org.freedesktop.DBus"):
            if not name.startswith(":"):
                continue
            try:
                pids.add(self.pid_of(name))
            except dbus.DBusException:
                pass
        return pids - {os.getpid(), self.pid} - set(exclude)

    def connected(self) -> bool:
        return not process_gone(self.pid) and self.connection.get_is_connected()

    def close(self):
        if self.closed:
            return
        self.closed = True
        for process in self.processes:
            stop(process)
        try:
            self.connection.close()
        except Exception:
            pass
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.dir.cleanup()


class MockNotificationServer:
    """python3-dbusmock's notification daemon, with the capabilities given."""

    def __init__(self, bus: PrivateBus, capabilities="actions body body-markup"):
        self.bus = bus
        self.process = bus.spawn([PYTHON, "-m", "dbusmock", "--session", "-t", "notification_daemon",
                                  "-p", json.dumps({"capabilities": capabilities})])
        bus.wait_for_name(NOTIFICATIONS)
        self.object = bus.connection.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH)
        self.mock = dbus.Interface(self.object, MOCK)
        self.unique_name = bus.connection.get_name_owner(NOTIFICATIONS)

    def calls(self, method="Notify"):
        return [list(args) for _, args in self.mock.GetMethodCalls(method)]

    def fail_notify(self):
        self.mock.AddMethod(NOTIFICATIONS, "Notify", "susssasa{sv}i", "u",
                            'raise dbus.exceptions.DBusException("refused", name="org.freedesktop.Notifications.Error.Refused")')

    def slow_notify(self, seconds):
        """Notify answers only after `seconds`, with id 1."""
        self.mock.AddMethod(NOTIFICATIONS, "Notify", "susssasa{sv}i", "u",
                            f"import time; time.sleep({seconds}); ret = 1")

    def pace_notify(self, seconds):
        """Each Notify takes `seconds` (one at a time, as the mock serves
        them), with the ids the mock gives: a burst lasts long enough to be
        interrupted."""
        self.mock.AddMethod(NOTIFICATIONS, "Notify", "susssasa{sv}i", "u",
                            f"import time\ntime.sleep({seconds})\nif args[1]:\n    ret = args[1]\n"
                            "else:\n    ret = self.next_id\n    self.next_id += 1\n")

    def emit(self, member, signature, args, destination=None):
        """Emits a server signal; with a destination, only that connection gets it, as real servers do."""
        details = {"destination": dbus.String(destination, variant_level=1)} if destination else {}
        self.mock.EmitSignalDetailed(NOTIFICATIONS, member, signature, args, details)

    def stop(self):
        stop(self.process)


class SlowNotificationServer:
    """A server answering each Notify after `low` to `high` seconds, many at
    once (slow_server.py); what it showed and closed, by notification id."""

    def __init__(self, bus: PrivateBus, low, high, seed=1):
        script = Path(__file__).with_name("slow_server.py")
        self.process = bus.spawn([PYTHON, str(script), str(low), str(high), str(seed)])
        bus.wait_for_name(NOTIFICATIONS)
        self.record = dbus.Interface(bus.connection.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH),
                                     "org.example.SlowServer")

    def shown(self):
        """{id: (summary, body)} of every notification it showed, closed or not."""
        return {int(nid): (str(summary), str(body)) for nid, summary, body in self.record.Shown()}

    def closed(self):
        return [int(nid) for nid in self.record.Closed()]

    def waiting(self) -> int:
        """Notify calls it has not answered yet."""
        return int(self.record.Waiting())

    def stop(self):
        stop(self.process)


class MockTerminal:
    """A terminal application that answers org.freedesktop.Application.Activate and records it."""

    def __init__(self, bus: PrivateBus, name=TERMINAL, path=TERMINAL_PATH):
        self.process = bus.spawn([PYTHON, "-m", "dbusmock", "--session", name, path,
                                  "org.freedesktop.Application"])
        bus.wait_for_name(name)
        self.mock = dbus.Interface(bus.connection.get_object(name, path), MOCK)
        self.mock.AddMethod("org.freedesktop.Application", "Activate", "a{sv}", "", "")

    def activations(self):
        return [{str(k): str(v) for k, v in args[0].items()} for _, args in self.mock.GetMethodCalls("Activate")]


DUNST_CONFIG = """[global]
    font = Monospace 11
    width = 420
    height = 300
    origin = top-right
    offset = 16x16
    frame_width = 2
    mouse_left_click = do_action, close_current
[urgency_normal]
    timeout = 0
"""


class VirtualScreen:
    """Xvfb on a display number of its own choosing."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                         "-nolisten", "tcp"], pass_fds=[write_end],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            stop(self.process)
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def screenshot(self, path) -> Path:
        return screenshot(["import", "-display", self.display, "-window", "root", str(path)], path)

    def close(self):
        stop(self.process)


def screenshot(command, path, env=None, attempts=10) -> Path:
    """Runs `command` to take a PNG of the screen at `path`; an early shot can
    come out all black, so it retries until the picture has content."""
    for _ in range(attempts):
        subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mean = subprocess.run(["convert", str(path), "-format", "%[fx:mean]", "info:"], check=True,
                              capture_output=True, text=True).stdout
        if float(mean) > 0:
            return Path(path)
        time.sleep(0.1)
    raise RuntimeError("the screen stayed black")


class RealDesktop:
    """Xvfb, and dunst as the notification server on the given private bus.
    `extra_config` is appended to dunst's configuration."""

    def __init__(self, bus: PrivateBus, extra_config=""):
        self.bus = bus
        self.screen = VirtualScreen()
        self.display = self.screen.display
        self.xvfb = self.screen.process
        config = Path(bus.dir.name) / "dunstrc"
        config.write_text(DUNST_CONFIG + extra_config)
        self.dunst = subprocess.Popen(["dunst", "-config", str(config)], env=bus.env(DISPLAY=self.display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus.wait_for_name(NOTIFICATIONS)

    def dunstctl(self, *args) -> str:
        return subprocess.run(["dunstctl", *args], env=self.bus.env(), check=True, capture_output=True,
                              text=True).stdout.strip()

    def displayed(self) -> int:
        return int(self.dunstctl("count", "displayed"))

    def screenshot(self, path) -> Path:
        return self.screen.screenshot(path)

    def close(self):
        stop(self.dunst)
        self.screen.close()
