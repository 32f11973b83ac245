"""What the click tests share: the real host on a private bus with Xvfb and
dunst, and an agent started inside a terminal."""
import json
import shutil
import subprocess
import tempfile
from pathlib import Path

from corvalane_testing import paths
from corvalane_testing.hostprocess import HostProcess as Host
from corvalane_testing.desktop import PrivateBus, RealDesktop, wait_until

RUNTIME = "QWdlbnRSdW50aW1lSWRlbnQ"
AGENT = str(Path(__file__).with_name("agent.py"))
PYTHON = "/usr/bin/python3"


class ClickWorld:
    """A private bus, Xvfb with dunst, a home directory and the host."""

    def __init__(self):
        self.bus = PrivateBus()
        self.desktop = RealDesktop(self.bus)
        self.home = Path(tempfile.mkdtemp(prefix="cv-click-", dir="/tmp"))
        self.processes = []
        self.host = Host(self.env())
        assert self.host.event("listening")

    def env(self, **extra):
        return self.bus.env(HOME=str(self.home), DISPLAY=self.desktop.display, **extra)

    def agent_env(self):
        return self.env(CORVALANE_NOTIFICATION_RUNTIME=RUNTIME, CORVALANE_NOTIFY=paths.binary("corvalane-notify"))

    def agent_command(self, word_file):
        return [PYTHON, AGENT, str(word_file)]

    def start(self, args, **kwargs):
        """A process the test ends itself."""
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(args, **kwargs)
        self.processes.append(process)
        return process

    def notified(self, word_file):
        """The host's notify event once the agent has printed its word."""
        wait_until(lambda: Path(word_file).exists(), timeout=30, what="the agent's word")
        assert Path(word_file).read_text() == "delivered"
        return self.host.event("notify")

    def click(self, notification_id):
        """A real click on the shown notification, and the host's report of it."""
        wait_until(lambda: self.desktop.displayed() == 1, what="dunst to show the notification")
        self.desktop.dunstctl("action", "0")
        activate = self.host.event("activate")
        assert (activate["notification_id"], activate["outcome"]) == (notification_id, "delivered")

    def start_window_manager(self):
        self.start(["openbox"], env=self.env())
        # Windows mapped before the window manager runs are managed late: wait for it.
        wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                         env=self.env(), capture_output=True, text=True).stdout,
                   timeout=20, what="openbox to manage the screen")

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True, timeout=10)
        return done.stdout.strip() if done.returncode == 0 else ""

    def window_named(self, name):
        return int(wait_until(lambda: self.xdotool("search", "--name", f"^{name}$"), timeout=60,
                              what=f"the window {name}").split()[0])

    def active_window(self):
        text = self.xdotool("getactivewindow")
        return int(text) if text else None

    def focus_other_application(self):
        """A third application's window, given the focus; its id."""
        self.start(["xmessage", "-name", "other-application", "-title", "other-application", "Something else"],
                   env=self.env())
        other = self.window_named("other-application")
        wait_until(lambda: self.xdotool("windowactivate", "--sync", str(other)) is not None
                   and self.active_window() == other, timeout=10, what="the other application to have the focus")
        return other

    def focus_steps(self, notification_id, count):
        return self.host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == notification_id,
                                  count=count)

    def shown_body(self):
        wait_until(lambda: json.loads(self.desktop.dunstctl("history"))["data"][0], what="dunst's history")
        [shown] = json.loads(self.desktop.dunstctl("history"))["data"][0]
        return shown["body"]["data"]

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        assert self.host.stop() == 0
        self.desktop.close()
        self.bus.close()
        shutil.rmtree(self.home, ignore_errors=True)
