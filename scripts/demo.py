"""The end-to-end demo behind scripts/demo.

Uses the desktop's notification server when the session bus has one; else a
private session bus, Xvfb and dunst, with a stand-in terminal that records the
hand-over. Everything it starts is stopped at the end."""
import os
import queue
import secrets
import base64
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))

import dbus  # noqa: E402

from corvalane_testing.desktop import (NOTIFICATIONS, MockTerminal, PrivateBus, RealDesktop,  # noqa: E402
                                       wait_until)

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
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, args=(process.stdout,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            print(f"host | {line.rstrip()}", flush=True)
            self.lines.put(line)

    def wait_for(self, word, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if line.split()[1:2] == [word]:
                return line
        return None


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


def runtime_identifier() -> str:
    return base64.urlsafe_b64encode(secrets.token_bytes(16)).rstrip(b"=").decode()


def main() -> int:
    OUT.mkdir(parents=True, exist_ok=True)
    headless = not desktop_server_available()
    bus = desktop = terminal = host = None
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
            wait_until(lambda: desktop.displayed() == 1, what="dunst to show the notification")
            desktop.screenshot(OUT / "screen.png")
            subprocess.run(["convert", str(OUT / "screen.png"), "-trim", "+repage", str(shot)], check=True)
            say(f"screenshot of the notification: {shot}")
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
        say("the click travelled back: activate, then activation_yielded")
        return 0
    finally:
        if host is not None and host.poll() is None:
            host.terminate()
            host.wait(5)
        if headless:
            end_keepers(home)
        if desktop is not None:
            desktop.close()
        if bus is not None:
            bus.close()
        shutil.rmtree(home, ignore_errors=True)
        say("stopped everything the demo started")


if __name__ == "__main__":
    sys.exit(main())
