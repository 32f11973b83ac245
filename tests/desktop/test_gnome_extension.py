"""The window-focus GNOME Shell extension in both its formats, as built: the
legacy one (GNOME Shell 43 and 44) and the module one (45 and later, which
does not run here). Each is loaded by gjs with the shell's own modules
replaced by stand-ins over a list of windows, owns org.gnome.Shell on a
private bus, and is called there as the host calls it."""
import subprocess
from pathlib import Path

import dbus
import pytest

from corvalane_testing import paths
from corvalane_testing.desktop import PrivateBus, stop, wait_until

EXTENSIONS = paths.bin_dir().parent / "share/gnome-shell/extensions"

# What the shell's modules stand in for: its windows, and Main.activateWindow.
SHELL = r"""
const windows = [
    [100, 'solo', ''],
    [200, 'agent — build — Konsole', ''], [200, 'logs — Konsole', ''],
    [300, 'same', ''], [300, 'same', ''],
    [400, 'Terminal', '/org/gnome/Terminal/window/1'], [400, 'Terminal', '/org/gnome/Terminal/window/2'],
    [0, 'unknown process', ''],
].map(([pid, title, path], index) => ({
    get_pid: () => pid, get_title: () => title, get_gtk_window_object_path: () => path, get_id: () => index + 1,
    get_window_type: () => 0, connect: () => 1, disconnect: () => {}, name: path ? `${title} at ${path}` : title,
}));
globalThis.global = {
    get_window_actors: () => windows.map(window => ({get_meta_window: () => window})),
    get_current_time: () => 0,
    display: {focus_window: windows[1], connect: () => 1, disconnect: () => {}},
};
globalThis.standInMain = {activateWindow: window => print(`activated ${window.name}`)};
"""
OWN_NAME = r"""
Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.gnome.Shell', Gio.BusNameOwnerFlags.NONE,
    () => print('ready'), null);
new GLib.MainLoop(null, false).run();
"""
STAND_INS = {
    "import Meta from 'gi://Meta';": "const Meta = {WindowType: {NORMAL: 0}};",
    "import * as Main from 'resource:///org/gnome/shell/ui/main.js';": "const Main = globalThis.standInMain;",
    "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';": "class Extension {}",
    "const {Gio, GLib, Meta} = imports.gi;": "const {Gio, GLib} = imports.gi;\nconst Meta = {WindowType: {NORMAL: 0}};",
    "const Main = imports.ui.main;": "const Main = globalThis.standInMain;",
}


def with_stand_ins(source: Path) -> str:
    text = source.read_text()
    for line, stand_in in STAND_INS.items():
        text = text.replace(line, stand_in)
    assert "resource:///" not in text and "imports.ui" not in text and "gi://Meta" not in text
    return text


def legacy(directory: Path):
    (directory / "extension.js").write_text(with_stand_ins(EXTENSIONS / "window-focus-legacy@corvalane.org/extension.js"))
    (directory / "run.js").write_text(
        "const {Gio, GLib} = imports.gi;\n" + SHELL +
        f"imports.searchPath.unshift('{directory}');\nimports.extension.init().enable();\n" + OWN_NAME)
    return ["gjs", str(directory / "run.js")]


def module(directory: Path):
    (directory / "extension.js").write_text(with_stand_ins(EXTENSIONS / "window-focus@corvalane.org/extension.js"))
    (directory / "run.js").write_text(
        "import Gio from 'gi://Gio';\nimport GLib from 'gi://GLib';\n" + SHELL +
        "const {default: WindowFocusExtension} = await import('./extension.js');\n"
        "new WindowFocusExtension().enable();\n" + OWN_NAME)
    return ["gjs", "-m", str(directory / "run.js")]


class Shell:
    def __init__(self, command, bus):
        self.process = subprocess.Popen(command, env=bus.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        assert self.process.stdout.readline().strip() == "ready", self.process.stderr.read()
        self.focus = dbus.Interface(bus.connection.get_object("org.gnome.Shell", "/org/corvalane/WindowFocus"),
                                    "org.corvalane.WindowFocus")

    def activate(self, pid, title="", path=""):
        activated, windows, detail = self.focus.Activate(pid, title, path, timeout=30)
        line = self.process.stdout.readline().strip() if activated else None
        return bool(activated), int(windows), str(detail), line


@pytest.fixture(params=[legacy, module], ids=["legacy", "module"])
def shell(request, tmp_path):
    bus = PrivateBus()
    shell = Shell(request.param(tmp_path), bus)
    yield shell
    stop(shell.process)
    bus.close()


# (pid, title, GTK window object path) -> (activated, windows of the pid, detail, window activated)
CASES = [
    ((100, "", ""), (True, 1, "activated a window of process 100", "activated solo")),
    ((100, "another title", ""), (True, 1, "activated a window of process 100", "activated solo")),
    ((200, "", ""), (False, 2, "process 200 has 2 windows and nothing tells which one is meant", None)),
    ((200, "agent — build", ""), (True, 2, "activated a window of process 200",
                                  "activated agent — build — Konsole")),
    ((200, "logs — Konsole", ""), (True, 2, "activated a window of process 200", "activated logs — Konsole")),
    ((300, "same", ""), (False, 2, "2 of the 2 windows of process 300 have that title", None)),
    ((400, "", "/org/gnome/Terminal/window/2"), (True, 2, "activated a window of process 400",
                                                  "activated Terminal at /org/gnome/Terminal/window/2")),
    ((400, "", "/org/gnome/Terminal/window/9"), (False, 2,
                                                  "no window of process 400 has the GTK object path "
                                                  "/org/gnome/Terminal/window/9", None)),
    ((500, "", ""), (False, 0, "process 500 has no window", None)),
    ((0, "", ""), (False, 0, "process 0 has no window", None)),
]


def test_activates_the_window_the_host_names(shell):
    for arguments, expected in CASES:
        assert shell.activate(*arguments) == expected, arguments


def test_a_title_that_does_not_come_is_waited_for_a_bounded_time(shell):
    # The stand-in windows never retitle: the answer comes at the bound.
    assert shell.activate(200, "vim") == (False, 2, "none of the 2 windows of process 200 has that title", None)


def test_tells_the_focused_window_and_the_windows_it_is_chosen_among(shell):
    focused, windows = shell.focus.Focus(timeout=30)
    assert int(focused) == 2
    assert [(int(i), int(pid), str(title)) for i, pid, title in windows][:3] == [
        (1, 100, "solo"), (2, 200, "agent — build — Konsole"), (3, 200, "logs — Konsole")]
