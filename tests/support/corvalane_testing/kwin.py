"""kwin_wayland --virtual (5.27 on this machine, 6.3 and 6.7 in Debian 13
and unstable roots) on a test's private bus: a KDE Plasma compositor without
the rest of Plasma. Debian installs the binary with a file capability
(cap_sys_resource) that a container without it cannot exec; a copy has none.
What KWin says about its windows is read with a script of the test's own,
which reports through callDBus to a recorder on the bus. Plasma 6 renamed
the window list (windowList) and the active window (activeWindow), and runs
a loaded script at /Scripting/Script<id> rather than /<id>."""
import json
import os
import shutil
import subprocess
from pathlib import Path

import dbus

from corvalane_testing.desktop import MOCK, PYTHON, PrivateBus, stop, wait_until

KWIN = "org.kde.KWin"
SCRIPTING = "org.kde.kwin.Scripting"
RECORDER = "org.corvalane.Test.KWinRecorder"
WIDTH, HEIGHT = 1280, 800

# Either Plasma's names for the window list and the active window.
WINDOWS = "(typeof workspace.windowList === 'function' ? workspace.windowList() : workspace.clientList())"
ACTIVATE = ("if (typeof workspace.windowList === 'function') workspace.activeWindow = all[i]; "
            "else workspace.activeClient = all[i];")
LIST_WINDOWS = """
const all = """ + WINDOWS + """;
const listed = [];
for (let i = 0; i < all.length; ++i)
    if (all[i].normalWindow)
        listed.push({caption: String(all[i].caption), pid: all[i].pid, active: all[i].active});
callDBus("%(recorder)s", "/", "%(recorder)s", "Windows", JSON.stringify(listed));
"""


def plasma_version(binary) -> int:
    """The major version of a kwin_wayland ("kwin 6.3.6" gives 6)."""
    words = subprocess.run([str(binary), "--version"], check=True, capture_output=True, text=True,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout.split()
    return int(words[-1].split(".")[0])


class KWin:
    """kwin_wayland --virtual; `env` is its clients' environment."""

    def __init__(self, bus: PrivateBus):
        self.bus = bus
        base = Path(bus.dir.name)
        self.runtime = base / "kwin-runtime"
        self.runtime.mkdir(mode=0o700)
        self.binary = base / "kwin_wayland"
        shutil.copy("/usr/bin/kwin_wayland", self.binary)
        self.version = plasma_version(self.binary)
        self.scripts = 0
        self.process = self.recorder = None
        self.env = bus.env(XDG_RUNTIME_DIR=str(self.runtime), WAYLAND_DISPLAY="wayland-kwin",
                           QT_QPA_PLATFORM="wayland", XDG_CURRENT_DESKTOP="KDE",
                           KDE_SESSION_VERSION=str(self.version))
        self.env.pop("DISPLAY", None)
        try:
            self.process = subprocess.Popen(
                [str(self.binary), "--virtual", "--width", str(WIDTH), "--height", str(HEIGHT),
                 "--socket", "wayland-kwin"],
                env={**self.env, "KWIN_FORCE_OWN_QPA": "1"}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(self._running_and_owns(KWIN), 60, interval=0.1, what="KWin on the bus")
            self.recorder = subprocess.Popen([PYTHON, "-m", "dbusmock", "--session", RECORDER, "/", RECORDER],
                                             env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            bus.wait_for_name(RECORDER)
            self.recorded = dbus.Interface(bus.connection.get_object(RECORDER, "/"), MOCK)
            self.recorded.AddMethod(RECORDER, "Windows", "s", "", "")
        except BaseException:
            self.stop()
            raise

    def _running_and_owns(self, name):
        def owned():
            if self.process.poll() is not None:
                raise RuntimeError(f"kwin_wayland exited with {self.process.returncode}")
            return self.bus.connection.name_has_owner(name)
        return owned

    def run_script(self, text):
        """Loads, runs and unloads a KWin script."""
        self.scripts += 1
        name = f"test-script-{self.scripts}"
        path = Path(self.bus.dir.name) / f"{name}.js"
        path.write_text(text)
        scripting = dbus.Interface(self.bus.connection.get_object(KWIN, "/Scripting"), SCRIPTING)
        number = scripting.loadScript(str(path), name, signature="ss")
        assert number >= 0, "KWin did not load the script"
        path = f"/Scripting/Script{number}" if self.version >= 6 else f"/{number}"
        self.bus.connection.get_object(KWIN, path).run(dbus_interface="org.kde.kwin.Script")
        return lambda: scripting.unloadScript(name)

    def windows(self):
        """KWin's normal windows: [{"caption", "pid", "active"}]."""
        self.recorded.ClearCalls()
        unload = self.run_script(LIST_WINDOWS % {"recorder": RECORDER})
        try:
            [[_, _, [listed]]] = wait_until(lambda: self.recorded.GetCalls(), 30, interval=0.05,
                                            what="the script's report")
        finally:
            unload()
        return json.loads(str(listed))

    def active(self):
        """The caption of the active window, or None."""
        return next((window["caption"] for window in self.windows() if window["active"]), None)

    def activate(self, caption):
        """Gives the focus to the window with that caption, as a user's click would."""
        unload = self.run_script(
            f"const all = {WINDOWS};\n"
            f"for (let i = 0; i < all.length; ++i) if (all[i].caption === {json.dumps(caption)}) {{ {ACTIVATE} }}\n")
        # KWin reads a script's file after run() returns: unloaded once it acted.
        try:
            wait_until(lambda: self.active() == caption, 10, what=f"{caption} to be active")
        finally:
            unload()

    def stop(self):
        if self.recorder is not None:
            stop(self.recorder)
        if self.process is not None:
            stop(self.process)
