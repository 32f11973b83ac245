"""The end-to-end demo behind scripts/demo.

Uses the desktop's notification server when the session bus has one; else a
private session bus, Xvfb with openbox and dunst, an agent in an xterm with
another window over it, and a stand-in for the terminal application that
records the hand-over. Everything it starts is stopped at the end."""
import os
import secrets
import base64
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))

import dbus  # noqa: E402

from corvalane_testing.desktop import (NOTIFICATIONS, MockTerminal, PrivateBus, RealDesktop,  # noqa: E402
                                       wait_until)
from corvalane_testing.hostprocess import OutputLines  # noqa: E402

BIN = ROOT / "build" / "bin"
OUT = ROOT / "build" / "demo"


def say(text):
    print(f"demo | {text}", flush=True)


def desktop_server_available() -> bool:
    """A session bus of the user's own with a notification server on it, or one it can start."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and not Path(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "bus").exists():
        return False
    try:
        bus = dbus.SessionBus()
        return bool(bus.name_has_owner(NOTIFICATIONS) or NOTIFICATIONS in bus.list_activatable_names())
    except dbus.DBusException:
        return False


class HostLog:
    """The host's standard output, echoed as it comes and kept for checks."""

    def __init__(self, process):
        self.lines = OutputLines(process.stdout, parse=str,
                                 echo=lambda line: print(f"host | {line.rstrip()}", flush=True))

    def wait_for(self, word, timeout):
        """The first line reporting `word`, or None."""
        found = self.lines.wait_for(lambda line: line.split()[1:2] == [word], timeout)
        return found[0] if found else None


def end_keepers(home: Path):
    """Ends the session keeper this demo started on its private bus (it runs
    with the demo's HOME); it takes its notifications off the screen as it
    goes. A desktop's own keeper serves others too and is left alone."""
    marker = f"HOME={home}".encode() + b"\0"
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if b"--notification-keeper" in (entry / "cmdline").read_bytes() and marker in (entry / "environ").read_bytes():
                os.kill(int(entry.name), signal.SIGTERM)
        except (OSError, ProcessLookupError):
            pass


class HeadlessScreen:
    """The demo's X11 screen: openbox, the agent's xterm, another window on
    top of it."""

    def __init__(self, desktop, env, home):
        self.desktop, self.env, self.home = desktop, dict(env, DISPLAY=desktop.display), home
        self.processes = []
        self.start(["openbox"])
        wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                                         capture_output=True, text=True).stdout,
                   timeout=20, what="openbox to manage the screen")
        self.agent_window = None

    def start(self, args, env=None):
        self.processes.append(subprocess.Popen(args, env=env or self.env, cwd=self.home, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def xdotool(self, *args) -> str:
        done = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=10)
        return done.stdout.strip() if done.returncode == 0 else ""

    def window(self, name) -> str:
        return wait_until(lambda: self.xdotool("search", "--name", f"^{name}$"), timeout=30,
                          what=f"the window {name}").split()[0]

    def agent_in_terminal(self, title, summary) -> str:
        """Runs an agent in an xterm; the word its corvalane-notify printed."""
        word = self.home / "agent-word"
        self.start(["xterm", "-T", "agent: build", "-geometry", "90x24+40+140", "-fa", "Monospace", "-fs", "11",
                    "-e", sys.executable, str(ROOT / "tests" / "click" / "agent.py"), str(word), title, summary],
                   env=dict(self.env, CORVALANE_NOTIFY=str(BIN / "corvalane-notify"),
                            CORVALANE_NOTIFICATION_RUNTIME=runtime_identifier()))
        self.agent_window = self.window("agent: build")
        wait_until(word.exists, timeout=30, what="the agent's corvalane-notify")
        return word.read_text()

    def focus_another_window(self):
        self.start(["xmessage", "-name", "another-application", "-title", "another-application", "-geometry",
                    "+120+220", "-fn", "-*-*-*-*-*-*-34-*-*-*-*-*-*-*",
                    "Another application has the focus.\nThe agent's terminal is behind it."])
        other = self.window("another-application")
        wait_until(lambda: self.xdotool("windowactivate", "--sync", other) is not None
                   and self.xdotool("getactivewindow") == other, timeout=10, what="the other window to be active")

    def agent_terminal_active(self) -> bool:
        try:
            wait_until(lambda: self.xdotool("getactivewindow") == self.agent_window, timeout=10,
                       what="the agent's terminal to be active")
        except TimeoutError:
            return False
        time.sleep(0.3)  # let the raised window be drawn
        return True

    def shot(self, name) -> Path:
        return self.desktop.screenshot(OUT / name)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
            process.wait(5)


def runtime_identifier() -> str:
    return base64.urlsafe_b64encode(secrets.token_bytes(16)).rstrip(b"=").decode()


def main() -> int:
    OUT.mkdir(parents=True, exist_ok=True)
    headless = not desktop_server_available()
    bus = desktop = terminal = host = screen = None
    home = Path(tempfile.mkdtemp(prefix="cv-demo-", dir="/tmp"))
    env = dict(os.environ, HOME=str(home))
    try:
        if headless:
            say("no notification server on a session bus: starting a private bus, Xvfb and dunst")
            bus = PrivateBus()
            desktop = RealDesktop(bus)
            terminal = MockTerminal(bus)
            env = bus.env(HOME=str(home))
            say(f"dunst runs on display {desktop.display}; a stand-in for org.gnome.Terminal records the hand-over")
        else:
            say("using the desktop's notification server")

        say(f"starting corvalane-host (socket under {home})")
        host = subprocess.Popen([str(BIN / "corvalane-host")], env=env, stdout=subprocess.PIPE, text=True)
        log = HostLog(host)
        if log.wait_for("authorize", 10) is None:
            say("the host did not report its start-up authorization")
            return 1

        title, summary = "Build finished", "All 214 tests passed in 38 s.\nThe branch is ready for review."
        if headless:
            screen = HeadlessScreen(desktop, env, home)
            word = screen.agent_in_terminal(title, summary)
            say(f"an agent in an xterm ran corvalane-notify --title {title!r} --summary {summary!r}; "
                f"it printed {word!r}")
            if word != "delivered":
                return 1
        else:
            say(f"corvalane-notify --title {title!r} --summary {summary!r}")
            notify = subprocess.run([str(BIN / "corvalane-notify"), "--title", title, "--summary", summary],
                                    env=dict(env, CORVALANE_NOTIFICATION_RUNTIME=runtime_identifier()),
                                    capture_output=True, text=True)
            say(f"corvalane-notify printed {notify.stdout.strip()!r} and exited with {notify.returncode}")
            if notify.returncode != 0:
                return 1
        log.wait_for("notify", 5)

        shot = OUT / "notification.png"
        if headless:
            screen.focus_another_window()
            wait_until(lambda: desktop.displayed() == 1, what="dunst to show the notification")
            before = screen.shot("before-click.png")
            subprocess.run(["convert", str(before), "-crop", "474x125+550+0", "+repage", "-trim", "+repage",
                            str(shot)], check=True)
            say(f"screenshot before the click, another window on top: {before}")
            say(f"the notification alone: {shot}")
            say("clicking it: dunstctl action 0")
            desktop.dunstctl("action", "0")
            wait = 15
        else:
            if os.environ.get("DISPLAY") and shutil.which("import"):
                time.sleep(0.5)
                subprocess.run(["import", "-window", "root", str(shot)], check=False)
                say(f"screenshot of the screen: {shot}")
            say("click the notification now (waiting up to 60 s)")
            wait = 60

        if log.wait_for("activate", wait) is None:
            say("no click arrived")
            return 1
        if log.wait_for("activation_yielded", 15) is None:
            say("the terminal was not handed activation (is a terminal running on the session bus?)")
            return 1 if headless else 0
        if terminal is not None:
            say(f"the terminal was asked to activate: {terminal.activations()}")
        if headless:
            if not screen.agent_terminal_active():
                say("the agent's terminal did not become the active window")
                return 1
            say(f"the agent's terminal is the active window: {screen.shot('after-click.png')}")
        say("the click travelled back: activate, then activation_yielded")
        return 0
    finally:
        if host is not None and host.poll() is None:
            host.terminate()
            host.wait(5)
        if headless:
            end_keepers(home)
        if screen is not None:
            screen.close()
        if desktop is not None:
            desktop.close()
        if bus is not None:
            bus.close()
        shutil.rmtree(home, ignore_errors=True)
        say("stopped everything the demo started")


if __name__ == "__main__":
    sys.exit(main())
