"""Which top-level folder may include which.

Each folder includes only from its own layer and the ones below it: system/,
then protocol/, then platform/, then the three programs (host/, notify/,
broker/), which never include one another.
"""

from __future__ import annotations

import re
from pathlib import Path

RANKS = {"system": 0, "protocol": 1, "platform": 2, "host": 3, "notify": 3, "broker": 3}
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def allowed(source: str, target: str) -> bool:
    return source == target or RANKS[target] < RANKS[source]


def sources(root: Path) -> list[Path]:
    return sorted(path for folder in RANKS if (root / folder).is_dir()
                  for path in (root / folder).rglob("*") if path.suffix in SOURCE_SUFFIXES)


def folder_of(root: Path, including: Path, name: str, by_name: dict[str, set[str]]) -> str | None:
    """The layer folder that `#include "name"` in `including` resolves to, if any."""
    first = name.split("/", 1)[0]
    if "/" in name and first in RANKS and (root / name).is_file():
        return first
    if (including.parent / name).is_file():
        return including.relative_to(root).parts[0]
    owners = by_name.get(name, set())
    return next(iter(owners)) if len(owners) == 1 else None


def violations(root: Path) -> list[str]:
    files = sources(root)
    by_name: dict[str, set[str]] = {}
    for path in files:
        relative = path.relative_to(root)
        # Folders put on the include path by their CMake library: the folder itself.
        by_name.setdefault(str(Path(*relative.parts[1:])), set()).add(relative.parts[0])
    found = []
    for path in files:
        source = path.relative_to(root).parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = folder_of(root, path, match.group(1), by_name)
            if target is not None and not allowed(source, target):
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{path.relative_to(root)}:{line}: {source}/ includes {match.group(1)} from {target}/")
    return found
