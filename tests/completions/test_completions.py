"""The installed completions in real shells: a prefix installed with
cmake --install, then Tab pressed in interactive bash (with bash-completion's
on-demand loader) and zsh (compinit) inside tmux, and fish's own completer."""
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from corvalane_testing import paths

# What is typed, and the line Tab makes of it.
TYPED = [
    ("corvalane-host --sh", "corvalane-host --shell-init "),
    ("corvalane-host --shell-init z", "corvalane-host --shell-init zsh "),
    ("corvalane-host --urgency cr", "corvalane-host --urgency critical "),
    ("corvalane-notify ", "corvalane-notify --title "),
    ("corvalane-notify --title T ", "corvalane-notify --title T --summary "),
    ("corvalane-hook --su", "corvalane-hook --summary "),
    ("corvalane-ssh --re", "corvalane-ssh --replace "),
]


@pytest.fixture(scope="module")
def prefix():
    missing = [program for program in ["tmux", "bash", "zsh", "fish"] if not shutil.which(program)]
    assert not missing, f"not installed: {missing} (scripts/install-dependencies test)"
    assert Path("/usr/share/bash-completion/bash_completion").exists(), \
        "bash-completion is not installed (scripts/install-dependencies test)"
    top = Path(tempfile.mkdtemp(prefix="cv-compl-", dir="/tmp"))
    prefix = top / "prefix"
    subprocess.run(["cmake", "--install", str(paths.bin_dir().parent), "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=60)
    yield prefix
    shutil.rmtree(top, ignore_errors=True)


def zsh_directory(prefix):
    [directory] = [d for d in (prefix / "share/zsh").iterdir() if d.name in ("vendor-completions", "site-functions")]
    return directory


class Shell:
    """An interactive shell in a tmux pane of its own."""

    def __init__(self, prefix, command, setup):
        self.home = Path(tempfile.mkdtemp(prefix="cv-sh-", dir="/tmp"))
        self.socket = str(self.home / "tmux.sock")
        self.env = {"HOME": str(self.home), "TERM": "xterm", "PATH": f"{prefix}/bin:/usr/bin:/bin",
                    "XDG_DATA_DIRS": f"{prefix}/share:/usr/share"}
        self.tmux("new-session", "-d", "-x", "200", "-y", "20", *command)
        self.type(setup + "; clear; echo rea''dy")
        self.wait_for(lambda screen: "ready" in screen.splitlines())

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, capture_output=True, text=True,
                              env=self.env, timeout=30).stdout

    def type(self, text, enter=True):
        self.tmux("send-keys", "-l", text)
        if enter:
            self.tmux("send-keys", "Enter")

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def wait_for(self, predicate, timeout=15):
        deadline = time.monotonic() + timeout
        while not predicate(self.screen()):
            assert time.monotonic() < deadline, f"the screen: {self.screen()!r}"
            time.sleep(0.05)

    def completed(self, typed):
        """The line after Tab, on a fresh line."""
        self.tmux("send-keys", "C-u")
        self.type(typed, enter=False)
        self.tmux("send-keys", "Tab")
        time.sleep(0.3)
        self.wait_for(lambda screen: screen.rstrip("\n").splitlines()[-1:] != [])
        line = [line for line in self.screen().splitlines() if typed.split()[0] in line][-1]
        return line[line.index(typed.split()[0]):]

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, env=self.env)
        shutil.rmtree(self.home, ignore_errors=True)


@pytest.mark.parametrize("shell", ["bash", "zsh"])
def test_tab_completes_each_command(prefix, shell):
    if shell == "bash":
        # bash-completion finds the file itself, in XDG_DATA_DIRS.
        terminal = Shell(prefix, ["bash", "--norc", "--noprofile", "-i"],
                         "PS1='$ '; . /usr/share/bash-completion/bash_completion")
    else:
        terminal = Shell(prefix, ["zsh", "-f", "-i"],
                         f"PS1='$ '; fpath=({zsh_directory(prefix)} $fpath); autoload -U compinit; compinit -u")
    try:
        for typed, expected in TYPED:
            # The screen shows no trailing space; the next word is written out whole.
            assert terminal.completed(typed).rstrip() == expected.rstrip(), typed
    finally:
        terminal.close()


def test_fish_completes_each_command(prefix):
    env = {"HOME": tempfile.mkdtemp(prefix="cv-fish-", dir="/tmp"), "PATH": f"{prefix}/bin:/usr/bin:/bin",
           "XDG_DATA_DIRS": f"{prefix}/share:/usr/share"}
    try:
        for typed, expected in TYPED:
            # A fresh home: fish reads its own start-up files, which search XDG_DATA_DIRS.
            done = subprocess.run(["fish", "-c", f"complete -C {typed!r}"], capture_output=True,
                                  text=True, env=env, timeout=30, check=True)
            candidates = [line.split("\t")[0] for line in done.stdout.splitlines()]
            last = expected.split()[-1]
            assert last in candidates, (typed, candidates)
    finally:
        shutil.rmtree(env["HOME"], ignore_errors=True)


def test_every_command_has_a_completion_for_each_shell(prefix):
    for command in ["corvalane-host", "corvalane-notify", "corvalane-hook", "corvalane-ssh"]:
        assert (prefix / "share/bash-completion/completions" / command).is_file()
        assert (zsh_directory(prefix) / f"_{command}").is_file()
        assert (prefix / "share/fish/vendor_completions.d" / f"{command}.fish").is_file()
