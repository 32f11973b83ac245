"""What the click tests share: the real host on a private bus with Xvfb and
dunst, or in a Wayland desktop's session, and an agent started inside a
terminal."""
import json
import shutil
import subprocess
import tempfile
from pathlib import Path

from corvalane_testing import paths
from corvalane_testing.hostprocess import HostProcess as Host
from corvalane_testing.desktop import PrivateBus, RealDesktop, stop, wait_until

RUNTIME = "QWdlbnRSdW50aW1lSWRlbnQ"
AGENT = str(Path(__file__).with_name("agent.py"))
PYTHON = "/usr/bin/python3"


class ClickWorld:
    """A private bus, Xvfb with dunst, a home directory and the host."""

    def __init__(self, host_arguments=()):
        self.bus = PrivateBus()
        self.desktop = RealDesktop(self.bus)
        self.home = Path(tempfile.mkdtemp(prefix="cv-click-", dir="/tmp"))
        self.processes = []
        self.host = Host(self.env(), arguments=host_arguments)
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


class DesktopWorld:
    """What the Wayland click tests share: a private bus, a home, the
    processes a test starts (ended by close()), and the host in the
    desktop's session. A subclass starts its desktop in start_desktop(),
    gives its clients' environment in desktop_env(), clicks the notification
    shown last in click_notification() and stops its desktop in
    stop_desktop(); `host_session` is what the session adds to the host's
    environment."""
    prefix = "cv-desktop-"
    host_session = {}

    def __init__(self):
        self.bus = PrivateBus()
        self.processes = []
        self.host = None
        self.home = Path(tempfile.mkdtemp(prefix=self.prefix, dir="/tmp"))
        try:
            self.start_desktop()
            self.host = Host(self.env(**self.host_session))
            assert self.host.event("listening")
        except BaseException:
            self.close()
            raise

    def env(self, **extra):
        return {**self.desktop_env(), "HOME": str(self.home), **extra}

    def agent(self, name):
        """An agent that notifies once `go` exists: its command (which sets
        HOME: alacritty gives its children the passwd entry's), environment,
        word file and go file."""
        word, go = self.home / f"{name}-word", self.home / f"{name}-go"
        env = self.env(CORVALANE_NOTIFICATION_RUNTIME=RUNTIME, CORVALANE_NOTIFY=paths.binary("corvalane-notify"),
                       CORVALANE_AGENT_WAIT_FOR=str(go))
        return ["env", f"HOME={self.home}", PYTHON, AGENT, str(word)], env, word, go

    def start(self, args, env=None):
        """A process the test ends itself."""
        process = subprocess.Popen(args, env=env or self.env(), cwd=self.home, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def click(self, word):
        """Once the agent printed "delivered", a click on its notification;
        the host's notify event for it."""
        wait_until(word.exists, timeout=60, what="the agent's word")
        assert word.read_text() == "delivered"
        notify = self.host.next_event("notify", timeout=30)
        self.click_notification()
        activate = self.host.next_event("activate", timeout=30)
        assert (activate["notification_id"], activate["outcome"]) == (notify["notification_id"], "delivered")
        return notify

    def focus_steps(self, notification_id, count):
        return self.host.wait_for(lambda e: e["event"] == "focus" and e["notification_id"] == notification_id,
                                  count=count, timeout=30)

    def notified(self, word, go):
        """Lets an agent from agent() notify; the host's notify event once it printed "delivered"."""
        go.touch()
        wait_until(word.exists, timeout=60, what="the agent's word")
        assert word.read_text() == "delivered"
        return self.host.next_event("notify", timeout=30)

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        if self.host is not None:
            assert self.host.stop() == 0
        self.stop_desktop()
        self.bus.close()
        shutil.rmtree(self.home, ignore_errors=True)


def seen_per_tmux_pane(world, open_client, banners):
    """One tmux window of two panes, the agent waiting in the second, the
    client in a terminal window `open_client(command)` opens and gives the
    focus to: the agent's notification is shown while the other pane is
    selected, withdrawn once the agent's pane is, and the next one not shown.
    `banners()` counts the notifications the server got."""
    socket = str(world.home / "tmux.sock")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, *args], check=True, capture_output=True, text=True,
                              env=world.env(TERM="xterm")).stdout.strip()

    command, env, word, go = world.agent("agent")
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep", "3600")
    agent_pane = tmux("split-window", "-d", "-P", "-F", "#{pane_id}", "-t", "work:0", "-c", str(world.home),
                      *[f"-e{name}={value}" for name, value in env.items() if name.startswith("CORVALANE_")],
                      *command)
    other_pane = tmux("display-message", "-p", "-t", "work:0.0", "#{pane_id}")
    try:
        open_client(["tmux", "-S", socket, "attach-session", "-t", "work"])
        tmux("select-pane", "-t", other_pane)

        notify = world.notified(word, go)
        assert f"shown: tmux pane {agent_pane}: " in notify["detail"], notify
        wait_until(lambda: banners() == 1, timeout=30, what="the notification")
        tmux("select-pane", "-t", agent_pane)
        withdrawn = world.host.next_event("withdraw", timeout=30)
        assert (withdrawn["notification_id"], withdrawn["outcome"]) == (notify["notification_id"], "done")
        assert f"tmux pane {agent_pane} shown in its terminal's window" in withdrawn["detail"], withdrawn

        # The agent's pane in front now: its next one is not shown.
        go.with_name(go.name + ".2").touch()
        again = word.with_name(word.name + ".2")
        wait_until(again.exists, timeout=30, what="the agent's second word")
        assert again.read_text() == "delivered"
        notify = world.host.next_event("notify", timeout=30)
        assert "not shown: the user is looking at the agent's pane" in notify["detail"], notify
        assert banners() == 1
    finally:
        subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)
