"""The command line, how the broker is found, and the text event lines."""
import os
import re
import shutil
import subprocess

import pytest

from corvalane_testing import paths
from hosting import RUNTIME, RunningHost, run_notify


def run_host(*arguments, executable=None, home="/nonexistent", timeout=5):
    return subprocess.run(
        [executable or paths.binary("corvalane-host"), *arguments],
        env=dict(os.environ, HOME=str(home)),
        capture_output=True,
        timeout=timeout,
        text=True,
    )


def test_version_names_the_build():
    done = run_host("--version")
    assert (done.returncode, done.stderr) == (0, "")
    assert re.fullmatch(r"corvalane-host \d+\.\d+\.\d+\n", done.stdout)


def test_help_prints_usage_and_exits_0():
    done = run_host("--help")
    assert done.returncode == 0
    assert done.stdout.startswith("Usage: corvalane-host")
    assert "--broker PATH" in done.stdout and done.stderr == ""


@pytest.mark.parametrize("arguments", [["--bogus"], ["--broker"], ["extra"]])
def test_a_bad_command_line_exits_2(arguments):
    done = run_host(*arguments)
    assert done.returncode == 2
    assert done.stderr.startswith("corvalane-host: ") and "Usage:" in done.stderr
    assert done.stdout == ""


def test_a_missing_broker_stops_the_start(home):
    done = run_host("--broker", "/nonexistent/broker", home=home)
    assert done.returncode == 1
    assert "no such broker" in done.stderr
    assert not (home / "Library").exists()


def stop(process):
    process.terminate()
    process.wait(timeout=5)


@pytest.mark.parametrize(
    "broker_place",
    ["bin/CorvalaneNotificationBroker", "libexec/corvalane/CorvalaneNotificationBroker"],
    ids=["beside-the-host", "installed-libexec"],
)
def test_the_broker_is_found_from_the_hosts_own_location(home, tmp_path, broker_place):
    prefix = tmp_path / "prefix"
    (prefix / "bin").mkdir(parents=True)
    host_copy = prefix / "bin/corvalane-host"
    shutil.copy(paths.binary("corvalane-host"), host_copy)
    broker = prefix / broker_place
    broker.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(paths.binary("host-test-broker"), broker)

    process = subprocess.Popen(
        [str(host_copy), "--json"],
        env=dict(os.environ, HOME=str(home)),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        first = process.stdout.readline()
        assert f'"detail":"{broker}"' in first and '"event":"broker"' in first
    finally:
        stop(process)


def test_without_a_broker_anywhere_the_host_does_not_start(home, tmp_path):
    host_copy = tmp_path / "corvalane-host"
    shutil.copy(paths.binary("corvalane-host"), host_copy)
    done = run_host(executable=str(host_copy), home=home)
    assert done.returncode == 1
    assert "cannot find CorvalaneNotificationBroker" in done.stderr and "--broker PATH" in done.stderr


TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"


def test_text_events_are_one_line_each(home):
    process = subprocess.Popen(
        [paths.binary("corvalane-host"), "--broker", paths.binary("host-test-broker")],
        env=dict(os.environ, HOME=str(home)),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        lines = [process.stdout.readline() for _ in range(4)]
        assert re.fullmatch(rf"{TIME} broker detail=\".+\"\n", lines[0])
        assert re.fullmatch(rf"{TIME} settings detail=\"replace on, urgency normal, sound on, expiry default, when-seen suppress, withdraw-on-arrival on\"\n",
                            lines[1])
        assert re.fullmatch(rf"{TIME} listening detail=\".+agent-notifications-v1.sock\"\n", lines[2])
        assert re.fullmatch(rf"{TIME} authorize runtime=- id=- outcome=delivered\n", lines[3])
        assert run_notify(home, title="Quiet\ntitle") == ("delivered", 0)
        line = process.stdout.readline()
        assert re.fullmatch(rf"{TIME} notify runtime={RUNTIME[:8]} id=[A-Za-z0-9_-]{{22}} outcome=delivered\n", line)
    finally:
        stop(process)


@pytest.mark.parametrize("home_value", [None, "relative/home"])
def test_a_home_that_is_unset_or_relative_is_named_not_silently_replaced(home_value):
    env = {key: value for key, value in os.environ.items() if key != "HOME"}
    if home_value is not None:
        env["HOME"] = home_value
    # The check creates nothing, so it may look at the user database's home.
    done = subprocess.run([paths.binary("corvalane-host"), "--check"], env=env, capture_output=True, text=True,
                          timeout=30)
    expected = "HOME is not set" if home_value is None else 'HOME is not an absolute path ("relative/home")'
    assert expected in done.stdout


BASH_LINE = 'eval "$(corvalane-host --shell-init bash)"'
ZSH_LINE = 'eval "$(corvalane-host --shell-init zsh)"'
FISH_LINE = "corvalane-host --shell-init fish | source"


@pytest.mark.parametrize("shell, said", [
    ("/bin/bash", [f"fix: give every shell its own: add to ~/.bashrc: {BASH_LINE}"]),
    ("/usr/bin/fish", [f"fix: give every shell its own: add to ~/.config/fish/config.fish: {FISH_LINE}"]),
    # Another shell: each shell's line.
    ("/bin/tcsh", [f"~/.bashrc: {BASH_LINE}", f"~/.zshrc: {ZSH_LINE}", f"~/.config/fish/config.fish: {FISH_LINE}"]),
])
def test_the_check_gives_the_start_up_line_of_the_users_shell_when_there_is_no_runtime(home, shell, said):
    env = {key: value for key, value in os.environ.items() if not key.startswith("CORVALANE_")}
    done = subprocess.run([paths.binary("corvalane-host"), "--check"], env=dict(env, HOME=str(home), SHELL=shell),
                          capture_output=True, text=True, timeout=30)
    assert "CORVALANE_NOTIFICATION_RUNTIME is not set here" in done.stdout
    assert all(text in done.stdout for text in said), done.stdout


def test_the_check_tells_a_shells_own_runtime_from_one_set_by_something_else(home):
    env = {key: value for key, value in os.environ.items() if not key.startswith("CORVALANE_")}

    def said(**variables):
        return subprocess.run([paths.binary("corvalane-host"), "--check"], env=dict(env, HOME=str(home), **variables),
                              capture_output=True, text=True, timeout=30).stdout

    assert "this shell's own, from its start-up line" in said(CORVALANE_NOTIFICATION_RUNTIME=RUNTIME,
                                                             CORVALANE_SHELL_RUNTIME=RUNTIME)
    assert "set here by something other than the start-up line" in said(CORVALANE_NOTIFICATION_RUNTIME=RUNTIME)
