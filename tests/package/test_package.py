"""The Debian package, built with CPack, installed with apt-get, used through
the installed host and broker, and purged, leaving nothing of it behind."""
import os
import shutil
import subprocess
import tempfile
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
CATALOG = PREFIX / "lib/systemd/catalog/corvalane-host.catalog"
COMMANDS = ["corvalane-host", "corvalane-notify", "corvalane-hook", "corvalane-ssh"]
COMPLETIONS = [path for command in COMMANDS for path in (
    PREFIX / "share/bash-completion/completions" / command,
    PREFIX / "share/zsh/vendor-completions" / f"_{command}",
    PREFIX / "share/fish/vendor_completions.d" / f"{command}.fish")]
# Directories the distribution, the desktops and the shells own.
NOT_OURS = ["/usr/share/gnome-shell", "/usr/share/gnome-shell/extensions", "/usr/share/bash-completion",
            "/usr/share/bash-completion/completions", "/usr/share/zsh", "/usr/share/zsh/vendor-completions",
            "/usr/share/fish", "/usr/share/fish/vendor_completions.d", "/usr/lib/systemd/catalog", "/usr/share/doc",
            "/usr/share/man/man1", "/usr/lib/systemd/user"]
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


def utf8proc_package() -> str:
    """The package of the utf8proc library the host links on this release
    (libutf8proc2 on Debian 12, libutf8proc3 on 13 and later)."""
    linked = run(["ldd", paths.binary("corvalane-host")])
    [library] = [line.split("=>")[1].split()[0] for line in linked.splitlines() if "libutf8proc" in line]
    return run(["dpkg-query", "--search", os.path.realpath(library)]).split(":")[0]


def test_depends_on_the_libraries_the_programs_link(deb):
    depends = run(["dpkg-deb", "--field", str(deb), "Depends"])
    names = {alternative.split()[0] for item in depends.split(",") for alternative in item.split("|")}
    assert {"libc6", "libstdc++6", "libsystemd0", utf8proc_package()} <= names, depends


def test_recommends_a_notification_server_and_the_ssh_client(deb):
    recommends = [item.strip() for item in run(["dpkg-deb", "--field", str(deb), "Recommends"]).split(",")]
    assert "openssh-client" in recommends, recommends
    assert any("dunst" in item for item in recommends), recommends


@pytest.fixture(scope="module")
def rpm(tmp_path_factory):
    assert shutil.which("rpmbuild"), "rpmbuild is not installed (scripts/install-dependencies test: rpm)"
    out = tmp_path_factory.mktemp("rpm")
    run(["cpack", "-G", "RPM", "--config", str(paths.bin_dir().parent / "CPackConfig.cmake"), "-B", str(out)])
    [built] = out.glob(f"{PACKAGE}-*.rpm")
    return built


def test_the_rpm_says_what_it_is_marks_its_licence_and_owns_only_its_own(rpm):
    def query(*args):
        return run(["rpm", "-qp", *args, str(rpm)])
    description = query("--qf", "%{DESCRIPTION}")
    assert description.startswith("Command-line agents run corvalane-notify") and "CPack" not in description
    assert query("--licensefiles").split() == [str(DOC / "copyright")]
    assert "CPack" not in query("--changelog") and "First release" in query("--changelog")
    owned = set(query("--list").split())
    assert {str(path) for path in COMPLETIONS} | {str(CATALOG), str(PREFIX / "bin/corvalane-hook")} <= owned
    assert owned.isdisjoint(NOT_OURS), owned & set(NOT_OURS)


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
    for program in ["bin/corvalane-host", "bin/corvalane-notify", "bin/corvalane-ssh", "bin/corvalane-hook",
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
    expected = {*(PREFIX / "bin" / command for command in COMMANDS), BROKER, UNIT, SOCKET_UNIT, DESKTOP_ENTRY, ICON,
                DOC / "copyright", DOC / "changelog.gz", CATALOG, KWIN_SCRIPT, *GNOME_EXTENSIONS, *COMPLETIONS,
                *(PREFIX / "share/man/man1" / f"{command}.1.gz" for command in COMMANDS)}
    for path in expected:
        assert str(path) in listed, path
        assert path.is_file(), path
    assert f"ExecStart={PREFIX}/bin/corvalane-host" in UNIT.read_text().splitlines()
    version = run(["dpkg-query", "-W", "-f=${Version}", PACKAGE])
    done = subprocess.run([str(PREFIX / "bin/corvalane-host"), "--version"], capture_output=True, text=True, timeout=5)
    assert done.stdout == f"corvalane-host {version}\n"
    # systemd's trigger read the catalog in: journalctl -x explains the host's events.
    assert "14109ee6fc5a442292a2066a5aefad8b corvalane: An agent's notification" in run(
        ["journalctl", "--list-catalog"])


def test_the_installed_user_unit_verifies(package):
    # Short, as /run/user/UID is: the socket unit's socket lives there.
    runtime = Path(tempfile.mkdtemp(prefix="rt", dir="/tmp"))
    done = subprocess.run(["systemd-analyze", "--user", "verify", "--man=no", str(UNIT), str(SOCKET_UNIT)],
                          capture_output=True, text=True, timeout=60, env=dict(os.environ, XDG_RUNTIME_DIR=str(runtime)))
    shutil.rmtree(runtime, ignore_errors=True)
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
