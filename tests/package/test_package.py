"""The Debian package, built with CPack, installed with apt-get, used through
the installed host and broker, and purged, leaving nothing of it behind."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from corvalane_testing import keeper as keeper_socket, paths
from corvalane_testing.desktop import PrivateBus, RealDesktop, process_gone, wait_until
from corvalane_testing.hostprocess import HostProcess

PACKAGE = "corvalane"
PREFIX = Path("/usr")
BROKER = PREFIX / "libexec/corvalane/CorvalaneNotificationBroker"
UNIT = PREFIX / "lib/systemd/user/corvalane-host.service"
SOCKET_UNIT = PREFIX / "lib/systemd/user/corvalane-host.socket"
DOC = PREFIX / "share/doc/corvalane"
DESKTOP_ENTRY = PREFIX / "share/applications/org.corvalane.Notifications.desktop"
ICON = PREFIX / "share/icons/hicolor/scalable/apps/org.corvalane.Notifications.svg"
# What raises windows for the host on GNOME Shell (both extension formats) and KDE Plasma.
GNOME_EXTENSIONS = [PREFIX / "share/gnome-shell/extensions" / uuid / name
                    for uuid in ("window-focus@corvalane.org", "window-focus-legacy@corvalane.org")
                    for name in ("extension.js", "metadata.json")]
KWIN_SCRIPT = PREFIX / "share/corvalane/kwin/activate-window.js"
RUNTIME = "cnVudGltZS1pZGVudGlmaWVyLTAx"

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or shutil.which("apt-get") is None,
                                reason="installs a Debian package: needs root and apt-get")

APT = ["apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=600"]


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), **kwargs).stdout


def installed() -> bool:
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return done.returncode == 0 and done.stdout.endswith(" installed")


def purge():
    if installed() or subprocess.run(["dpkg-query", "-W", PACKAGE], capture_output=True).returncode == 0:
        run([*APT, "purge", PACKAGE])


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    out = tmp_path_factory.mktemp("deb")
    build = paths.bin_dir().parent
    run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-B", str(out)])
    [built] = out.glob(f"{PACKAGE}_*.deb")
    # apt's download user reads local packages too.
    out.chmod(0o755)
    return built


@pytest.fixture(scope="module")
def package(deb):
    """Installs the package; whatever happens, it is purged at the end."""
    if installed():
        pytest.skip(f"{PACKAGE} is installed on this machine; the test does not replace it")
    contents = [Path(line.split(maxsplit=5)[5].split(" -> ")[0].lstrip(".")) for line in
                run(["dpkg-deb", "--contents", str(deb)]).splitlines()]
    existed = {path for path in contents if os.path.lexists(path)}
    try:
        run([*APT, "install", str(deb)])
        yield {"deb": deb, "new": [path for path in contents if path not in existed]}
    finally:
        purge()


def test_depends_on_the_libraries_the_programs_link(deb):
    depends = run(["dpkg-deb", "--field", str(deb), "Depends"])
    names = {alternative.split()[0] for item in depends.split(",") for alternative in item.split("|")}
    assert {"libc6", "libstdc++6", "libsystemd0", "libutf8proc2"} <= names, depends


@pytest.mark.skipif(shutil.which("lintian") is None, reason="needs lintian")
def test_lintian_finds_nothing_at_its_default_level(deb):
    done = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)], capture_output=True, text=True,
                          timeout=300)
    assert (done.returncode, done.stdout) == (0, ""), done.stdout + done.stderr


def hardened_build() -> bool:
    cache = paths.bin_dir().parent / "CMakeCache.txt"
    return cache.exists() and "CORVALANE_HARDENING:BOOL=ON" in cache.read_text()


@pytest.mark.skipif(not hardened_build(), reason="this build is not hardened (a sanitizer build); "
                                                "the default and package builds are")
def test_the_programs_are_hardened(deb, tmp_path):
    run(["dpkg-deb", "-x", str(deb), str(tmp_path)])
    for program in ["bin/corvalane-host", "bin/corvalane-notify", "bin/corvalane-ssh",
                    "libexec/corvalane/CorvalaneNotificationBroker"]:
        path = tmp_path / "usr" / program
        dynamic = run(["readelf", "--dynamic", "--wide", str(path)])
        assert "BIND_NOW" in dynamic or "(NOW)" in dynamic, program
        assert "GNU_RELRO" in run(["readelf", "--program-headers", "--wide", str(path)]), program
        symbols = run(["readelf", "--dyn-syms", "--wide", str(path)])
        assert "__stack_chk_fail" in symbols, program
    # Fortified functions where the compiler could check a size.
    assert "_chk@" in run(["readelf", "--dyn-syms", "--wide", str(tmp_path / "usr/bin/corvalane-host")])


def test_every_file_is_where_it_belongs(package):
    listed = set(run(["dpkg", "-L", PACKAGE]).splitlines())
    expected = {PREFIX / "bin/corvalane-notify", PREFIX / "bin/corvalane-host", PREFIX / "bin/corvalane-ssh", BROKER,
                UNIT, SOCKET_UNIT, DESKTOP_ENTRY, ICON, DOC / "copyright", DOC / "changelog.gz",
                PREFIX / "share/man/man1/corvalane-host.1.gz", PREFIX / "share/man/man1/corvalane-notify.1.gz",
                PREFIX / "share/man/man1/corvalane-ssh.1.gz", KWIN_SCRIPT, *GNOME_EXTENSIONS}
    for path in expected:
        assert str(path) in listed, path
        assert path.is_file(), path
    assert f"ExecStart={PREFIX}/bin/corvalane-host" in UNIT.read_text().splitlines()
    version = run(["dpkg-query", "-W", "-f=${Version}", PACKAGE])
    done = subprocess.run([str(PREFIX / "bin/corvalane-host"), "--version"], capture_output=True, text=True, timeout=5)
    assert done.stdout == f"corvalane-host {version}\n"


def test_the_installed_user_unit_verifies(package, tmp_path):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    done = subprocess.run(["systemd-analyze", "--user", "verify", "--man=no", str(UNIT), str(SOCKET_UNIT)],
                          capture_output=True, text=True, timeout=60, env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)))
    assert done.returncode == 0, done.stderr
    assert "corvalane-host" not in done.stderr, done.stderr


def test_one_notification_through_the_installed_host_and_broker(package):
    bus = PrivateBus()
    desktop = host = None
    try:
        desktop = RealDesktop(bus)
        home = Path(bus.dir.name) / "home"
        home.mkdir()
        host = HostProcess(bus.env(HOME=str(home)), program=str(PREFIX / "bin/corvalane-host"))
        assert host.next_event("authorize")["outcome"] == "delivered"
        notify = subprocess.run([str(PREFIX / "bin/corvalane-notify"), "--title", "Installed", "--summary", "It works."],
                                env=bus.env(HOME=str(home), CORVALANE_NOTIFICATION_RUNTIME=RUNTIME),
                                capture_output=True, text=True, timeout=10)
        assert (notify.stdout, notify.stderr, notify.returncode) == ("delivered\n", "", 0)
        assert host.next_event("notify")["outcome"] == "delivered"
        wait_until(lambda: desktop.displayed() == 1, what="dunst to show the notification")
        # What holds the notification runs from the installed broker.
        [keeper] = bus.client_pids({desktop.dunst.pid})
        assert os.readlink(f"/proc/{keeper}/exe") == str(BROKER)
        desktop.dunstctl("close")
        wait_until(lambda: keeper_socket.held(bus.env()) == 0, what="the keeper to let go")
        assert host.stop() == 0
        assert host.process.stderr.read() == ""
    finally:
        if host is not None:
            host.stop()
        if desktop is not None:
            desktop.close()
        bus.close()


def test_purge_leaves_nothing_behind(package):
    run([*APT, "purge", PACKAGE])
    assert not installed()
    left = [path for path in package["new"] if os.path.lexists(path)]
    assert left == []
