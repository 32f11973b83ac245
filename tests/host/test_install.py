"""cmake --install of the host component: the program, both man pages, the
systemd user unit, the desktop entry and its icon, each where it belongs and usable."""
import os
import shutil
import stat
import subprocess
from datetime import datetime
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


PAGES = ["corvalane-host", "corvalane-notify", "corvalane-hook", "corvalane-ssh"]


@pytest.mark.parametrize("page", PAGES)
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


def test_the_user_units_start_the_installed_program_and_are_in_the_manifest(prefix):
    unit = prefix / "share/systemd/user/corvalane-host.service"
    socket_unit = prefix / "share/systemd/user/corvalane-host.socket"
    lines = unit.read_text().splitlines()
    assert f"ExecStart={prefix}/bin/corvalane-host" in lines
    assert {"Type=notify", "PartOf=graphical-session.target", "KillMode=process",
            "Also=corvalane-host.socket", "ExecReload=/bin/kill -HUP $MAINPID"} <= set(lines)
    # In the runtime directory, with a link at the path agents connect to.
    assert {"ListenStream=%t/corvalane/agent-notifications-v1.sock",
            "Symlinks=%h/Library/Caches/Corvalane/agent-notifications-v1.sock",
            "SocketMode=0600", "DirectoryMode=0700"} <= set(socket_unit.read_text().splitlines())
    manifest = (paths.bin_dir().parent / "install_manifest_host.txt").read_text().splitlines()
    assert {str(unit), str(socket_unit)} <= set(manifest)
    if shutil.which("systemd-analyze") is None:
        pytest.skip("systemd-analyze is not installed")
    runtime = prefix.parent / "runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    done = subprocess.run(
        ["systemd-analyze", "--user", "verify", "--man=no", str(unit), str(socket_unit)], capture_output=True,
        text=True, timeout=30, env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
    )
    assert done.returncode == 0, done.stderr
    assert "corvalane-host" not in done.stderr, done.stderr


def test_the_man_pages_name_the_version_of_the_build(prefix):
    version = subprocess.run([str(prefix / "bin/corvalane-host"), "--version"], capture_output=True, text=True,
                             timeout=5).stdout.split()[-1]
    # Dated as the newest changelog entry, the release they describe.
    trailer = next(line for line in (Path(__file__).parents[2] / "packaging/debian/changelog").read_text().splitlines()
                   if line.startswith(" -- "))
    date = datetime.strptime(trailer.split(">  ", 1)[1][:16], "%a, %d %b %Y").strftime("%Y-%m-%d")
    for page in PAGES:
        text = (prefix / f"share/man/man1/{page}.1").read_text()
        assert text.splitlines()[0] == f'.TH {page.upper()} 1 "{date}" "corvalane {version}" "User Commands"'
        # Each names the other commands.
        see_also = text.split(".SH SEE ALSO", 1)[1]
        assert all(f".BR {other} (1)" in see_also for other in PAGES if other != page), page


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
