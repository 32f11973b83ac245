"""Where the built binaries are and where a host's socket lives."""
import os
from pathlib import Path

SOCKET_RELATIVE_PATH = "Library/Caches/Corvalane/agent-notifications-v1.sock"


def bin_dir() -> Path:
    return Path(os.environ.get("CORVALANE_BIN_DIR", Path(__file__).resolve().parents[3] / "build" / "bin"))


def binary(name: str) -> str:
    path = bin_dir() / name
    if not path.exists():
        raise FileNotFoundError(f"{path} is not built")
    return str(path)


def socket_path(home) -> Path:
    return Path(home) / SOCKET_RELATIVE_PATH


def built_with_address_sanitizer(name: str) -> bool:
    """True when the binary carries AddressSanitizer, whose shadow memory needs
    terabytes of address space."""
    return b"__asan_init" in Path(binary(name)).read_bytes()


def built_with_vptr_check(name: str) -> bool:
    """True when the binary carries UndefinedBehaviorSanitizer's vptr check,
    which probes memory through a pipe: a process with no descriptor left is
    ended by the check itself (a false "invalid vptr" report)."""
    return b"__ubsan_handle_dynamic_type_cache_miss" in Path(binary(name)).read_bytes()
