"""`corvalane-host --shell-init SHELL` in real interactive bash, zsh and fish
shells (in tmux): every new shell gets an identifier of its own, one set by
someone else stays, and a shell that is not interactive changes nothing."""
import base64
import shutil
import subprocess
import time

import pytest

from agent_shapes import Terminals, init_line, shell_setup, wait_for_prompt
from corvalane_testing import paths

SHELLS = ["bash", "zsh", "fish"]
RUNTIME = "CORVALANE_NOTIFICATION_RUNTIME"


def is_identifier(text):
    """What validOpaqueID accepts: canonical unpadded base64url of 16 to 96 bytes."""
    if not 22 <= len(text) <= 128 or len(text) % 4 == 1:
        return False
    try:
        raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except ValueError:
        return False
    return 16 <= len(raw) <= 96 and base64.urlsafe_b64encode(raw).decode().rstrip("=") == text


@pytest.fixture
def terminals(home):
    missing = [program for program in ["tmux", *SHELLS] if not shutil.which(program)]
    assert not missing, f"not installed: {missing} (scripts/install-dependencies test)"
    # The tmux server itself carries an identifier made by another shell's line,
    # as when tmux is started from a shell set up so.
    inherited = subprocess.run(["bash", "-ic", init_line("bash") + f'; printf %s "${RUNTIME}"'],
                               capture_output=True, text=True, env={"HOME": str(home), "PATH": "/usr/bin:/bin"},
                               check=True).stdout
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin", "TERM": "xterm", RUNTIME: inherited,
           "CORVALANE_SHELL_RUNTIME": inherited}
    terminals = Terminals(home, env)
    terminals.inherited = inherited
    yield terminals
    terminals.close()


def runtime_in(terminals, pane, home, name):
    """The identifier the shell in `pane` has, as it writes it to a file."""
    out = home / f"{name}.out"
    terminals.type(pane, f'printf %s "${RUNTIME}" > {out}.part; mv {out}.part {out}')
    deadline = time.monotonic() + 15
    while not out.exists():
        assert time.monotonic() < deadline, f"no answer from {name}: {terminals.screen(pane)!r}"
        time.sleep(0.05)
    return out.read_text()


def open_shell(terminals, home, shell, env=None):
    pane = terminals.open(shell_setup(home, shell, init_line(shell)), {"HOME": str(home), **(env or {})})
    wait_for_prompt(terminals, pane)
    return pane


@pytest.mark.parametrize("shell", SHELLS)
def test_every_new_shell_has_its_own_identifier(terminals, home, shell):
    first = runtime_in(terminals, open_shell(terminals, home, shell), home, "first")
    second = runtime_in(terminals, open_shell(terminals, home, shell), home, "second")
    assert is_identifier(first) and is_identifier(second), (first, second)
    # Not the one the tmux server inherited from the shell that started it.
    assert len({first, second, terminals.inherited}) == 3

    # A shell started in that shell is a new shell too.
    pane = open_shell(terminals, home, shell)
    outer = runtime_in(terminals, pane, home, "outer")
    terminals.type(pane, " ".join(shell_setup(home, shell, init_line(shell))))
    wait_for_prompt(terminals, pane)
    inner = runtime_in(terminals, pane, home, "inner")
    assert is_identifier(inner) and inner != outer


@pytest.mark.parametrize("shell", SHELLS)
def test_an_identifier_someone_else_set_is_kept(terminals, home, shell):
    # As corvalane-ssh or an agent host sets one: without the shell's mark.
    chosen = "U29tZW9uZUVsc2VzUnVudGltZQ"
    pane = open_shell(terminals, home, shell, {RUNTIME: chosen, "CORVALANE_SHELL_RUNTIME": ""})
    assert runtime_in(terminals, pane, home, "kept") == chosen


@pytest.mark.parametrize("shell", SHELLS)
def test_a_shell_that_is_not_interactive_keeps_what_it_inherited(home, shell):
    # An agent's hook run through `bash -c`, with the line in a file every shell reads.
    code = subprocess.run([paths.binary("corvalane-host"), "--shell-init", shell], capture_output=True, text=True,
                          check=True).stdout
    inherited = "SW5oZXJpdGVkRnJvbVRoZUFnZW50"
    env = {"HOME": str(home), "PATH": "/usr/bin:/bin", RUNTIME: inherited, "CORVALANE_SHELL_RUNTIME": inherited}
    printed = subprocess.run([shell, "-c", f'{code}\nprintf %s "${RUNTIME}"'], capture_output=True, text=True,
                             env=env, check=True, stdin=subprocess.DEVNULL)
    assert printed.stdout == inherited


def test_only_known_shells_get_a_line():
    done = subprocess.run([paths.binary("corvalane-host"), "--shell-init", "tcsh"], capture_output=True, text=True)
    assert done.returncode == 2
    assert "bash, zsh, fish" in done.stderr and done.stdout == ""
