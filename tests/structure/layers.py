"""Which folder may include which.

Layers, lowest first: system/, protocol/, the shared services bus/ and then
keeper/, platform/ (the broker's stand-ins), and the programs broker/,
notify/, hook/, ssh/ and host/, which never include one another. A folder includes
only from its own layer and the layers below it.

Inside a folder, each subfolder (at any depth) is a room and each file at the
folder's top stands alone; no two rooms include each other, directly or round
a circle, and neither do two folders.

Includes resolve as the build resolves them: next to the including file,
else from the source root; anything else is not a project file.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path, PurePosixPath

RANKS = {"system": 0, "protocol": 1, "bus": 2, "keeper": 3, "platform": 4,
         "broker": 5, "notify": 5, "hook": 5, "ssh": 5, "host": 5}
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def allowed(source: str, target: str) -> bool:
    return source == target or RANKS[target] < RANKS[source]


def room_of(path: str) -> str:
    """The room of a source path: its folder below the layer folder ("host/focus/windows/"),
    or the path itself for a file at the layer folder's top ("host/Host.cpp")."""
    parts = PurePosixPath(path).parts
    return path if len(parts) <= 2 else "/".join(parts[:-1]) + "/"


@dataclass(frozen=True)
class Include:
    source: str  # the including file, from the root
    line: int
    name: str    # as written
    target: str  # the included file, from the root

    def __str__(self) -> str:
        return f"{self.source}:{self.line} includes {self.name}"


def sources(root: Path) -> list[Path]:
    return sorted(path for folder in RANKS if (root / folder).is_dir()
                  for path in (root / folder).rglob("*") if path.suffix in SOURCE_SUFFIXES)


def includes(root: Path) -> list[Include]:
    found = []
    for path in sources(root):
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            for candidate in (path.parent / name, root / name):
                resolved = candidate.resolve()
                if resolved.is_file() and resolved.is_relative_to(root.resolve()):
                    target = resolved.relative_to(root.resolve()).as_posix()
                    if PurePosixPath(target).parts[0] in RANKS:
                        line = text.count("\n", 0, match.start()) + 1
                        found.append(Include(path.relative_to(root).as_posix(), line, name, target))
                    break
    return found


def folder_of(path: str) -> str:
    return PurePosixPath(path).parts[0]


def violations(root: Path) -> list[str]:
    """Every include that runs upward or across to another program."""
    return [f"{found.source}:{found.line}: {folder_of(found.source)}/ includes {found.name} from {folder_of(found.target)}/"
            for found in includes(root) if not allowed(folder_of(found.source), folder_of(found.target))]


def _circles(edges: dict[tuple[str, str], Include]) -> list[list[str]]:
    """One circle through each group of nodes that reach one another, shortest first from its least node."""
    graph: dict[str, set[str]] = {}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    # Tarjan's strongly connected components.
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    groups: list[set[str]] = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for after in sorted(graph[node]):
            if after not in index:
                visit(after)
                low[node] = min(low[node], low[after])
            elif after in on_stack:
                low[node] = min(low[node], index[after])
        if low[node] == index[node]:
            group = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.add(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(group)

    for node in sorted(graph):
        if node not in index:
            visit(node)

    circles = []
    for group in groups:
        start = min(group)
        # Breadth first inside the group, back to the start.
        paths = {start: [start]}
        queue = [start]
        while queue:
            node = queue.pop(0)
            for after in sorted(graph[node] & group):
                if after == start:
                    circles.append(paths[node] + [start])
                    queue = []
                    break
                if after not in paths:
                    paths[after] = paths[node] + [after]
                    queue.append(after)
    return sorted(circles)


def circles(root: Path) -> list[str]:
    """Every circle of includes between folders, and between the rooms of one folder."""
    between_folders: dict[tuple[str, str], Include] = {}
    between_rooms: dict[tuple[str, str], Include] = {}
    for found in includes(root):
        source, target = folder_of(found.source), folder_of(found.target)
        if source != target:
            between_folders.setdefault((source + "/", target + "/"), found)
        elif room_of(found.source) != room_of(found.target):
            between_rooms.setdefault((room_of(found.source), room_of(found.target)), found)
    messages = []
    for kind, edges in (("folders", between_folders), ("rooms", between_rooms)):
        for circle in _circles(edges):
            steps = "; ".join(str(edges[(a, b)]) for a, b in zip(circle, circle[1:]))
            messages.append(f"include circle between {kind}: {' -> '.join(circle)} ({steps})")
    return messages
