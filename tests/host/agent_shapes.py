"""Stand-in agents of the shapes people run, each started in an interactive
shell in ~/project inside tmux, each calling corvalane-notify from a hook
through `sh -c` with its shape as the title: Node.js programs (a package's
script, a bin link, a hook script, `bash -lc`, a process title), Python
(a script, a shebang, a virtualenv's launcher, -m), shell scripts, Perl and
a native program.

Run by hand, it records the processes each shape shows the host (the
fixtures of agent/AgentNameTest), or prints the table "shape -> text shown"
for a build:

    python3 tests/host/agent_shapes.py record tests/host/agent/shapes
    CORVALANE_BIN_DIR=build/bin python3 tests/host/agent_shapes.py table
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from corvalane_testing import paths  # noqa: E402

HOOK = 'corvalane-notify --title "$AGENT_SHAPE" --summary "Waiting for you"'
# The home the fixtures are written for.
FIXTURE_HOME = "/home/ann"


@dataclass
class Shape:
    name: str
    command: str  # typed at the shell prompt in ~/project
    shown: str  # the attribution expected
    needs: tuple = ()  # programs it runs
    shell: str = "bash"
    env: dict = field(default_factory=dict)


NODE_AGENT = """\
#!/usr/bin/env node
// A stand-in agent: runs its notification hook through a shell.
const { execFileSync } = require("child_process");
if (process.env.AGENT_TITLE) process.title = process.env.AGENT_TITLE;
const shell = process.env.AGENT_SHELL || "/bin/sh";
const flags = process.env.AGENT_SHELL_FLAGS || "-c";
execFileSync(shell, [flags, process.env.AGENT_HOOK || process.env.HOOK], { stdio: "inherit" });
"""

PYTHON_AGENT = """\
#!/usr/bin/env python3
import os
import subprocess
subprocess.run(["/bin/sh", "-c", os.environ["HOOK"]], check=False)
"""

SHELL_AGENT = """\
#!/bin/bash
/bin/sh -c "$HOOK"
"""

HOOK_SCRIPT = """\
#!/bin/bash
# A notification hook the agent runs on an event.
exec corvalane-notify --title "$AGENT_SHAPE" --summary "Waiting for you"
"""

PERL_AGENT = """\
#!/usr/bin/perl
system("/bin/sh", "-c", $ENV{HOOK});
"""

ZSH_AGENT = """\
#!/usr/bin/zsh
/bin/sh -c "$HOOK"
"""

SHAPES = [
    Shape("node-package", "node ~/.local/lib/node_modules/some-agent/cli.js", "some-agent in ~/project", ("node",)),
    Shape("node-bin-link", "some-agent", "some-agent in ~/project", ("node",)),
    Shape("node-hook-script", "AGENT_HOOK=~/.config/some-agent/hooks/notify.sh some-agent", "some-agent in ~/project",
          ("node",)),
    Shape("node-bash-lc", "AGENT_SHELL=bash AGENT_SHELL_FLAGS=-lc some-agent", "some-agent in ~/project", ("node",)),
    Shape("node-process-title", "AGENT_TITLE=titled-agent node ~/src/runner.js", "titled-agent in ~/project",
          ("node",)),
    Shape("python-script", "python3 agent.py", "agent in ~/project", ("python3",)),
    Shape("python-shebang", "./agent.py", "agent in ~/project", ("python3",)),
    Shape("python-venv-launcher", "~/venv/bin/pyagent", "pyagent in ~/project", ("python3",)),
    Shape("python-module", "PYTHONPATH=~/src python3 -m pymodagent", "pymodagent in ~/project", ("python3",)),
    Shape("bash-script", "./build.sh", "build in ~/project"),
    Shape("zsh-script", "zsh ./deploy.zsh", "deploy in ~/project", ("zsh",)),
    Shape("perl-script", "perl ~/src/watcher.pl", "watcher in ~/project", ("perl",)),
    Shape("native-program", "native-agent", "native-agent in ~/project"),
    Shape("named-by-its-environment", "CORVALANE_AGENT_NAME=my-agent some-agent", "my-agent in ~/project",
          ("node",)),
    Shape("typed-at-the-prompt", HOOK, "bash in ~/project"),
    Shape("in-zsh", "some-agent", "some-agent in ~/project", ("node", "zsh"), shell="zsh"),
    Shape("in-fish", "some-agent", "some-agent in ~/project", ("node", "fish"), shell="fish"),
]


def available(shape: Shape) -> bool:
    return all(shutil.which(program) for program in shape.needs)


def write(path: Path, text: str, executable=False):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    if executable:
        path.chmod(0o755)


def install_agents(home: Path, notify: str, native_agent: str):
    """The stand-in agents under `home`, and ~/.local/bin/corvalane-notify
    running `notify`."""
    bin_dir = home / ".local" / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    (bin_dir / "corvalane-notify").symlink_to(notify)
    package = home / ".local" / "lib" / "node_modules" / "some-agent"
    write(package / "cli.js", NODE_AGENT, executable=True)
    write(package / "package.json", json.dumps({"name": "some-agent", "bin": {"some-agent": "cli.js"}}))
    (bin_dir / "some-agent").symlink_to("../lib/node_modules/some-agent/cli.js")
    write(home / ".config" / "some-agent" / "hooks" / "notify.sh", HOOK_SCRIPT, executable=True)
    write(home / "src" / "runner.js", NODE_AGENT)
    project = home / "project"
    write(project / "agent.py", PYTHON_AGENT, executable=True)
    write(project / "build.sh", SHELL_AGENT, executable=True)
    write(project / "deploy.zsh", ZSH_AGENT, executable=True)
    write(home / "src" / "pymodagent.py", PYTHON_AGENT)
    write(home / "src" / "watcher.pl", PERL_AGENT)
    # A virtualenv's launcher: its shebang names the environment's python.
    venv = home / "venv" / "bin"
    venv.mkdir(parents=True)
    (venv / "python").symlink_to("/usr/bin/python3")
    write(venv / "pyagent", f"#!{venv}/python\n" + PYTHON_AGENT.split("\n", 1)[1], executable=True)
    shutil.copy(native_agent, bin_dir / "native-agent")
    # As Debian's default: a login shell (`bash -lc`) resets PATH, then adds this.
    write(home / ".profile", 'if [ -d "$HOME/.local/bin" ]; then PATH="$HOME/.local/bin:$PATH"; fi\n')


def shell_setup(home: Path, shell: str, init_line: str) -> list:
    """The command that starts an interactive `shell` set up as a user's:
    ~/.local/bin on PATH, the start-up line, in ~/project."""
    path = f"{home}/.local/bin:/usr/local/bin:/usr/bin:/bin"
    if shell == "bash":
        rc = home / ".bashrc"
        write(rc, f"export PATH={path}\nexport HOOK={shlex.quote(HOOK)}\n{init_line}\ncd ~/project\n")
        return ["bash", "--rcfile", str(rc), "-i"]
    if shell == "zsh":
        write(home / ".zshrc", f"export PATH={path}\nexport HOOK={shlex.quote(HOOK)}\n{init_line}\ncd ~/project\n")
        return ["zsh", "-i"]
    if shell == "fish":
        write(home / ".config" / "fish" / "config.fish",
              f"set -gx PATH {path.replace(':', ' ')}\nset -gx HOOK {shlex.quote(HOOK)}\n{init_line}\ncd ~/project\n")
        return ["fish", "-i"]
    raise ValueError(shell)


def init_line(shell: str, fixed_runtime=None) -> str:
    """The start-up line of the README: the host's, or (for a build without
    it) one exported identifier, as users had to invent."""
    if fixed_runtime:
        return f"export CORVALANE_NOTIFICATION_RUNTIME={fixed_runtime}" if shell != "fish" else \
            f"set -gx CORVALANE_NOTIFICATION_RUNTIME {fixed_runtime}"
    host = paths.binary("corvalane-host")
    if shell == "fish":
        return f"{host} --shell-init fish | source"
    return f'eval "$({host} --shell-init {shell})"'


class Terminals:
    """A tmux server in `home`, one window per shell."""

    def __init__(self, home: Path, env: dict):
        self.socket = str(home / "tmux.sock")
        self.env = env
        self.tmux("new-session", "-d", "-s", "agents", "-x", "160", "-y", "40", "sleep", "3600")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, capture_output=True, text=True,
                              env=self.env, timeout=30).stdout.strip()

    def open(self, command: list, env: dict) -> str:
        """A window running `command`; its pane id."""
        return self.tmux("new-window", "-d", "-P", "-F", "#{pane_id}", *[f"-e{k}={v}" for k, v in env.items()],
                         shlex.join(command))

    def type(self, pane: str, text: str):
        self.tmux("send-keys", "-t", pane, "-l", text)
        self.tmux("send-keys", "-t", pane, "Enter")

    def screen(self, pane: str) -> str:
        return self.tmux("capture-pane", "-p", "-t", pane)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, env=self.env)


def wait_for_prompt(terminals, pane, timeout=20):
    """Until the shell has read its start-up files (it answers a marker)."""
    marker = f"ready-{pane[1:]}"
    terminals.type(pane, f"echo {marker[:6]}''{marker[6:]}")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(line.strip() == marker for line in terminals.screen(pane).splitlines()):
            return
        time.sleep(0.05)
    raise AssertionError(f"the shell in {pane} never became ready: {terminals.screen(pane)!r}")


class ShapeShells:
    """One interactive shell per shape, set up by its start-up line, in tmux."""

    def __init__(self, home: Path, env: dict, fixed_runtime=None):
        self.home = home
        self.fixed_runtime = fixed_runtime
        self.terminals = Terminals(home, env)
        self.panes = {}

    def run(self, shape: Shape):
        """Opens the shape's shell (once) and types its command there."""
        if shape.name not in self.panes:
            command = shell_setup(self.home, shape.shell, init_line(shape.shell, self.fixed_runtime))
            pane = self.terminals.open(command, {"HOME": str(self.home), "AGENT_SHAPE": shape.name, **shape.env})
            wait_for_prompt(self.terminals, pane)
            self.panes[shape.name] = pane
        self.terminals.type(self.panes[shape.name], shape.command)

    def screen(self, shape: Shape) -> str:
        return self.terminals.screen(self.panes[shape.name])

    def close(self):
        self.terminals.close()


def run_shapes(home: Path, shapes, env: dict, fixed_runtime=None, wait_each=None):
    """Types each shape's command in a fresh shell of its own; `wait_each(shape,
    screen)` returns once that shape's notification arrived."""
    shells = ShapeShells(home, env, fixed_runtime)
    try:
        for shape in shapes:
            shells.run(shape)
            if wait_each:
                wait_each(shape, lambda shape=shape: shells.screen(shape))
    finally:
        shells.close()


RECORDER = """\
#!/usr/bin/python3
# Stands in for corvalane-notify: writes what /proc shows of its ancestry.
import json, os, sys
out = []
pid = os.getppid()
while pid > 1:
    base = f"/proc/{pid}"
    def link(name):
        try:
            return os.readlink(f"{base}/{name}")
        except OSError:
            return ""
    with open(f"{base}/comm") as f:
        comm = f.read().rstrip("\\n")
    with open(f"{base}/cmdline", "rb") as f:
        arguments = f.read()[:4096].split(b"\\0")[:-1]
    out.append({"comm": comm, "exe": link("exe"), "cmdline": [a.decode(errors="surrogateescape") for a in arguments],
                "stdin": link("fd/0")})
    if comm.startswith("tmux"):
        break
    with open(f"{base}/status") as f:
        pid = int(next(line for line in f if line.startswith("PPid:")).split()[1])
with open(os.environ["RECORD_TO"] + "/" + os.environ["AGENT_SHAPE"] + ".json", "w") as f:
    # Of the tool's own environment, the one variable that names the agent.
    chosen = {k: v for k, v in os.environ.items() if k == "CORVALANE_AGENT_NAME"}
    json.dump({"shape": os.environ["AGENT_SHAPE"], "cwd": os.getcwd(), "environment": chosen, "processes": out},
              f, indent=1)
print("delivered")
"""


def normalised(record: dict, home: Path, shape: Shape) -> dict:
    """A recording written for FIXTURE_HOME, with what the host should show."""
    text = json.dumps(record).replace(str(home), FIXTURE_HOME)
    # A run from a pyenv shim or a build tree names the system's programs.
    record = json.loads(text)
    record["shown"] = shape.shown
    return record


def record(directory: Path, native_agent: str):
    directory.mkdir(parents=True, exist_ok=True)
    top = Path(tempfile.mkdtemp(prefix="cv-rec-", dir="/tmp"))
    home = top / "home"
    home.mkdir()
    recorder = top / "recorder"
    write(recorder, RECORDER, executable=True)
    try:
        install_agents(home, str(recorder), native_agent)
        shapes = [shape for shape in SHAPES if available(shape)]
        env = dict(os.environ, HOME=str(home), RECORD_TO=str(top), TERM="xterm")

        def arrived(shape, screen):
            deadline = time.monotonic() + 20
            while not (top / f"{shape.name}.json").exists():
                if time.monotonic() > deadline:
                    raise AssertionError(f"{shape.name}: nothing recorded: {screen()!r}")
                time.sleep(0.05)

        run_shapes(home, shapes, env, fixed_runtime="AbCdEfGhIjKlMnOpQrStUw", wait_each=arrived)
        for shape in shapes:
            recorded = json.loads((top / f"{shape.name}.json").read_text())
            (directory / f"{shape.name}.json").write_text(
                json.dumps(normalised(recorded, home, shape), indent=1) + "\n")
            print(f"recorded {shape.name}")
    finally:
        shutil.rmtree(top, ignore_errors=True)


def table():
    """The text each shape's notification shows with the build in
    CORVALANE_BIN_DIR (its corvalane-host and the broker stand-in)."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from hosting import RunningHost

    top = Path(tempfile.mkdtemp(prefix="cv-tab-", dir="/tmp"))
    home = top / "home"
    home.mkdir()
    has_shell_init = subprocess.run([paths.binary("corvalane-host"), "--shell-init", "bash"],
                                    capture_output=True).returncode == 0
    host = RunningHost(home)
    try:
        host.wait_listening()
        install_agents(home, paths.binary("corvalane-notify"), native_agent_binary())
        shapes = [shape for shape in SHAPES if available(shape)]

        def arrived(shape, screen):
            deadline = time.monotonic() + 20
            while not any(e["command"]["title"] == shape.name for e in host.commands("present")):
                if time.monotonic() > deadline:
                    print(f"| {shape.name} | (nothing: {screen().strip().splitlines()[-3:]}) |")
                    return
                time.sleep(0.05)

        run_shapes(home, shapes, dict(os.environ, HOME=str(home), TERM="xterm"),
                   fixed_runtime=None if has_shell_init else "AbCdEfGhIjKlMnOpQrStUw", wait_each=arrived)
        runtimes = {}
        for entry in host.commands("present"):
            command = entry["command"]
            runtimes[command["title"]] = command["native_group"]
            print(f"| {command['title']} | {command['attribution']} | {command['native_group'][:8]} |")
        print(f"{len(set(runtimes.values()))} runtimes for {len(runtimes)} shells")
    finally:
        host.stop()
        shutil.rmtree(top, ignore_errors=True)


def native_agent_binary() -> str:
    return paths.binary("native-agent")


if __name__ == "__main__":
    if sys.argv[1:2] == ["record"]:
        record(Path(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else native_agent_binary())
    elif sys.argv[1:2] == ["table"]:
        table()
    else:
        sys.exit(__doc__)
