"""cmake --install of the host component: the program, both man pages, the
systemd user unit, the desktop entry and its icon, each where it belongs and usable."""
import os
import shutil
import stat
import subprocess
from pathlib import Path
from xml.etree import ElementTree

import pytest

from corvalane_testing import paths


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("install") / "prefix"
    build = paths.bin_dir().parent
    subprocess.run(
        ["cmake", "--install", str(build), "--component", "host", "--prefix", str(prefix)],
        check=True,
        capture_output=True,
        timeout=60,
    )
    return prefix


def test_the_program_goes_to_bin(prefix):
    program = prefix / "bin/corvalane-host"
    assert program.stat().st_mode & stat.S_IXUSR
    done = subprocess.run([str(program), "--help"], capture_output=True, text=True, timeout=5)
    assert done.returncode == 0 and done.stdout.startswith("Usage: corvalane-host")


def test_the_ssh_helper_goes_to_bin(prefix):
    program = prefix / "bin/corvalane-ssh"
    done = subprocess.run([str(program), "--help"], capture_output=True, text=True, timeout=5)
    assert done.returncode == 0 and done.stdout.startswith("Usage: corvalane-ssh")


@pytest.mark.parametrize("page", ["corvalane-host", "corvalane-notify", "corvalane-ssh"])
def test_each_command_has_a_man_page_that_renders_cleanly(prefix, page):
    source = prefix / f"share/man/man1/{page}.1"
    assert source.read_text().startswith(f'.TH {page.upper()} 1 ')
    if shutil.which("groff") is None:
        pytest.skip("groff is not installed")
    done = subprocess.run(
        ["groff", "-man", "-Tutf8", "-ww", "-P-cbou", str(source)], capture_output=True, text=True, timeout=10,
        env=dict(os.environ, LC_ALL="C.UTF-8"),
    )
    assert done.returncode == 0
    assert done.stderr == ""
    assert page in done.stdout and "SYNOPSIS" in done.stdout


def test_the_user_unit_starts_the_installed_program(prefix):
    unit = prefix / "share/systemd/user/corvalane-host.service"
    lines = unit.read_text().splitlines()
    assert f"ExecStart={prefix}/bin/corvalane-host" in lines
    assert "WantedBy=default.target" in lines
    if shutil.which("systemd-analyze") is None:
        pytest.skip("systemd-analyze is not installed")
    done = subprocess.run(
        ["systemd-analyze", "verify", "--man=no", str(unit)], capture_output=True, text=True, timeout=30
    )
    assert done.returncode == 0, done.stderr
    assert "corvalane-host.service" not in done.stderr, done.stderr


def test_the_desktop_entry_and_its_icon_name_the_application(prefix):
    entry = prefix / "share/applications/org.corvalane.Notifications.desktop"
    lines = entry.read_text().splitlines()
    assert {"NoDisplay=true", "X-GNOME-UsesNotifications=true", "Icon=org.corvalane.Notifications"} <= set(lines)
    icon = prefix / "share/icons/hicolor/scalable/apps/org.corvalane.Notifications.svg"
    assert ElementTree.parse(icon).getroot().tag == "{http://www.w3.org/2000/svg}svg"
    if shutil.which("desktop-file-validate") is None:
        pytest.skip("desktop-file-validate is not installed")
    done = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True, timeout=10)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
