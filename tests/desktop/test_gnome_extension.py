"""The window-focus GNOME Shell extension in both its formats, as built: the
legacy one (GNOME Shell 43 and 44) and the module one (45 and later). Each
is loaded by gjs with the shell's own modules replaced by stand-ins over a
list of windows and startup sequences, owns org.gnome.Shell on a private
bus, and is called there as the host calls it: from a process whose
executable is named corvalane-host (a copy of the Python interpreter),
addressed to org.gnome.Shell. Any other caller, or a call that reaches the
object through another of the connection's names, is refused. The last test
does the same in the real shell installed (43 here, 48 and 51 in the roots
of scripts/test-releases)."""
import json
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from corvalane_testing import paths
from corvalane_testing.desktop import PYTHON, PrivateBus, stop, wait_until

EXTENSIONS = paths.bin_dir().parent / "share/gnome-shell/extensions"
# The interpreter itself, not a link to it: the shell reads the caller's executable.
PYTHON_EXECUTABLE = str(Path(PYTHON).resolve())

# What the shell's modules stand in for: its windows, Main.activateWindow, and
# the startup sequences its window tracker lists.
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
const sequences = ['gnome-shell/Corvalane/1-0-host_TIME1', 'gnome-shell/Other/2-0-host_TIME2'].map(id => {
    let completed = false;
    return {get_id: () => id, get_completed: () => completed, complete: () => {
        completed = true;
        print(`completed ${id}`);
    }};
});
globalThis.standInShell = {WindowTracker: {get_default: () => ({get_startup_sequences: () => sequences})}};
"""
# The shell's connection owns many names; a sandbox's proxy may let an
# application talk to one of them.
OWN_NAME = r"""
Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.gtk.MountOperationHandler', Gio.BusNameOwnerFlags.NONE,
    null, null);
Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.gnome.Shell', Gio.BusNameOwnerFlags.NONE,
    () => print('ready'), null);
new GLib.MainLoop(null, false).run();
"""
# One call, printed as JSON: the answer, or the D-Bus error. Arguments: the
# name the call is addressed to, "Activate" and its pid, title and path,
# "CompleteStartup" and its token, or "Focus".
CALLER = r"""
import json, sys
import dbus, dbus.lowlevel
name, method, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
# Addressed to the name itself, as the host sends it (a proxy object would
# address the name's owner by its unique name).
call = dbus.lowlevel.MethodCallMessage(name, "/org/corvalane/WindowFocus", "org.corvalane.WindowFocus", method)
if method == "Activate":
    call.append(dbus.UInt32(int(arguments[0])), arguments[1], arguments[2], signature="uss")
elif method == "CompleteStartup":
    call.append(arguments[0], signature="s")
try:
    answer = dbus.SessionBus().send_message_with_reply_and_block(call, 30).get_args_list()
    if method == "Activate":
        print(json.dumps([bool(answer[0]), int(answer[1]), str(answer[2])]))
    elif method == "CompleteStartup":
        print(json.dumps([bool(answer[0])]))
    else:
        print(json.dumps([int(answer[0]), [[int(i), int(pid), str(title)] for i, pid, title in answer[1]]]))
except dbus.DBusException as failure:
    print(json.dumps({"error": failure.get_dbus_name(), "message": failure.get_dbus_message()}))
"""
# The id of one of the stand-in startup sequences, as a click's token.
TOKEN = "gnome-shell/Corvalane/1-0-host_TIME1"
REFUSED = {"error": "org.freedesktop.DBus.Error.AccessDenied", "message": "only corvalane-host may call this"}
STAND_INS = {
    "import Meta from 'gi://Meta';": "const Meta = {WindowType: {NORMAL: 0}};",
    "import Shell from 'gi://Shell';": "const Shell = globalThis.standInShell;",
    "import * as Main from 'resource:///org/gnome/shell/ui/main.js';": "const Main = globalThis.standInMain;",
    "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';": "class Extension {}",
    "const {Gio, GLib, Meta, Shell} = imports.gi;":
        "const {Gio, GLib} = imports.gi;\nconst Meta = {WindowType: {NORMAL: 0}};\nconst Shell = globalThis.standInShell;",
    "const Main = imports.ui.main;": "const Main = globalThis.standInMain;",
}


def with_stand_ins(source: Path) -> str:
    text = source.read_text()
    for line, stand_in in STAND_INS.items():
        text = text.replace(line, stand_in)
    assert "resource:///" not in text and "imports.ui" not in text
    assert "gi://Meta" not in text and "gi://Shell" not in text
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


def callers(directory: Path):
    """The caller script, and a copy of the interpreter named as the host's
    executable, in `directory`, readable by anyone."""
    (directory / "caller.py").write_text(CALLER)
    (directory / "caller.py").chmod(0o644)
    host = directory / "host" / "corvalane-host"
    host.parent.mkdir(mode=0o755)
    shutil.copy(PYTHON_EXECUTABLE, host)
    return directory / "caller.py", host


class Shell:
    def __init__(self, command, bus, directory: Path):
        self.bus = bus
        self.process = subprocess.Popen(command, env=bus.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        assert self.process.stdout.readline().strip() == "ready", self.process.stderr.read()
        self.caller, self.host = callers(directory)

    def call(self, method="Activate", *arguments, executable=None, name="org.gnome.Shell"):
        """One call from `executable` (the host's by default), addressed to `name`."""
        done = subprocess.run([str(executable or self.host), str(self.caller), name, method, *map(str, arguments)],
                              env=self.bus.env(), capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    def activate(self, pid, title="", path=""):
        answer = self.call("Activate", pid, title, path)
        assert isinstance(answer, list), answer
        activated, windows, detail = answer
        line = self.process.stdout.readline().strip() if activated else None
        return activated, windows, detail, line

    def complete_startup(self, token):
        answer = self.call("CompleteStartup", token)
        assert isinstance(answer, list), answer
        [completed] = answer
        return completed, self.process.stdout.readline().strip() if completed else None


@pytest.fixture(params=[legacy, module], ids=["legacy", "module"])
def shell(request, tmp_path):
    bus = PrivateBus()
    shell = Shell(request.param(tmp_path), bus, tmp_path)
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
    focused, windows = shell.call("Focus")
    assert focused == 2
    assert windows[:3] == [[1, 100, "solo"], [2, 200, "agent — build — Konsole"], [3, 200, "logs — Konsole"]]


def test_the_clicks_startup_sequence_is_completed_once(shell):
    assert shell.complete_startup(TOKEN) == (True, f"completed {TOKEN}")
    # Ended already, or never opened: nothing is completed.
    assert shell.complete_startup(TOKEN) == (False, None)
    assert shell.complete_startup("gnome-shell/Unknown/3-0-host_TIME3") == (False, None)
    assert shell.complete_startup("") == (False, None)
    # The other sequence is still open.
    assert shell.complete_startup("gnome-shell/Other/2-0-host_TIME2") == (True, "completed gnome-shell/Other/2-0-host_TIME2")


def test_answers_the_host_alone_and_tells_a_stranger_nothing(shell):
    unique = shell.bus.connection.get_name_owner("org.gnome.Shell")
    strangers = [
        # Another program of the user, for a process with one window and for one with none.
        dict(arguments=("Activate", 100, "", ""), executable=PYTHON_EXECUTABLE),
        dict(arguments=("Activate", 500, "", ""), executable=PYTHON_EXECUTABLE),
        dict(arguments=("Activate", 200, "agent", ""), executable=PYTHON_EXECUTABLE),
        dict(arguments=("Focus",), executable=PYTHON_EXECUTABLE),
        dict(arguments=("CompleteStartup", TOKEN), executable=PYTHON_EXECUTABLE),
        # The host's executable, reaching the object through another name the
        # shell's connection owns, or through its unique name.
        dict(arguments=("Activate", 100, "", ""), name="org.gtk.MountOperationHandler"),
        dict(arguments=("Focus",), name="org.gtk.MountOperationHandler"),
        dict(arguments=("Activate", 100, "", ""), name=unique),
        dict(arguments=("Focus",), name=unique),
        dict(arguments=("CompleteStartup", TOKEN), name="org.gtk.MountOperationHandler"),
        dict(arguments=("CompleteStartup", TOKEN), name=unique),
    ]
    for stranger in strangers:
        arguments = stranger.pop("arguments")
        assert shell.call(*arguments, **stranger) == REFUSED, (arguments, stranger)
    # Nothing was activated or completed meanwhile: the next lines the shell prints are the host's.
    assert shell.activate(100) == (True, 1, "activated a window of process 100", "activated solo")
    assert shell.complete_startup(TOKEN) == (True, f"completed {TOKEN}")


def test_the_real_shell_answers_the_host_alone():
    """The built extension in a real GNOME Shell (headless, as its own user):
    a program of that user is refused, the host's executable is answered, and
    the shell's other names do not reach the extension."""
    from corvalane_testing.gnome import NOBODY, GnomeShell
    version = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True, check=True).stdout
    major = int(version.split()[-1].split(".")[0])
    uuid = "window-focus@corvalane.org" if major >= 45 else "window-focus-legacy@corvalane.org"
    bus = PrivateBus()
    shell = directory = None
    try:
        shell = GnomeShell(bus, extensions=[EXTENSIONS / uuid],
                           settings=f"[org/gnome/shell]\nenabled-extensions=['{uuid}']\n")
        # The callers run as the shell's user, from a directory that user may read.
        directory = Path(tempfile.mkdtemp(prefix="cv-callers-"))
        directory.chmod(0o755)
        caller, host = callers(directory)

        def call(executable, *arguments, name="org.gnome.Shell"):
            done = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                   str(executable), str(caller), name, *map(str, arguments)],
                                  env=bus.env(), capture_output=True, text=True, timeout=60)
            assert done.returncode == 0, done.stderr
            return json.loads(done.stdout)

        absent = ("Activate", 4000000, "", "")
        wait_until(lambda: isinstance(call(host, *absent), list), timeout=60, interval=0.2,
                   what="the extension to answer")
        assert call(host, *absent) == [False, 0, "process 4000000 has no window"]
        assert isinstance(call(host, "Focus"), list)
        # No startup sequence has this id.
        assert call(host, "CompleteStartup", TOKEN) == [False]
        for arguments in (absent, ("Focus",), ("CompleteStartup", TOKEN)):
            assert call(PYTHON_EXECUTABLE, *arguments) == REFUSED
            assert call(host, *arguments, name=bus.connection.get_name_owner("org.gnome.Shell")) == REFUSED
            # Another name the shell's connection owns, as a sandbox's proxy may allow it.
            assert bus.connection.get_name_owner("org.gtk.MountOperationHandler") == \
                bus.connection.get_name_owner("org.gnome.Shell")
            assert call(host, *arguments, name="org.gtk.MountOperationHandler") == REFUSED
    finally:
        if shell is not None:
            shell.stop()
        bus.close()
        if directory is not None:
            shutil.rmtree(directory)

